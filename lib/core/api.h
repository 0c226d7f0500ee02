#pragma once

#include "core/conn.h"

// One API call: a "KOLT_API_REQ" message with the API number, the packed input
// record and the byte stream its table row allows, answered by one
// "KOLT_API_REPLY" whose intInfo is the status. The reply's error stack stays
// in conn->errorStack until the next request.
//
// Output records are new heap records owned by the caller (free them with the
// record's free routine). Output byte streams: outBsBBuf->buf must be null or
// a malloc'ed block of outBsBBuf->buflen bytes; it is reused when large
// enough, else replaced, and afterwards holds the reply's bytes (ownership
// with the caller). A reply without bytes keeps the block and sets buflen to
// 0; when the bytes cannot be read the block is released (buf null, buflen 0).

// Returns the reply status (>= 0 success, possibly a count or descriptor) or
// a negative error. USER__NULL_INPUT_ERR for a null connection,
// SYS_UNMATCHED_API_NUM for an unknown API number (nothing sent).
int procApiRequest(ClientConn* conn, int apiNumber, const void* inputStruct, const BytesBuf* inputBsBBuf,
                   void** outStruct, BytesBuf* outBsBBuf);

// apiInx is the row of apiTable (apiTableLookup).
int sendApiRequest(ClientConn* conn, int apiInx, const void* inputStruct, const BytesBuf* inputBsBBuf);

// USER_API_INPUT_ERR, nothing read, when the row has an output record and
// outStruct is null, or an output byte stream and outBsBBuf is null. An
// output record that came with a negative status is still handed over.
int readAndProcApiReply(ClientConn* conn, int apiInx, void** outStruct, BytesBuf* outBsBBuf);

// Reads one more reply of the API without sending anything (continuation
// replies of rules and collection operations).
int branchReadAndProcApiReply(ClientConn* conn, int apiNumber, void** outStruct, BytesBuf* outBsBBuf);

// The status loop of a long collection operation: while status is
// SYS_SVR_TO_CLI_COLL_STAT, collOprStat is a progress report (printed when
// verbose), answered with the raw 4-byte SYS_CLI_TO_SVR_COLL_STAT_REPLY, and
// the next reply of the same API is read. Takes ownership of collOprStat and
// frees every report. Returns the first other status. Typical use:
//   CollOprStat* stat = nullptr;
//   int status = apiRmColl(conn, &collInp, &stat);
//   status = readCollOprStat(conn, stat, verbose, status);
int readCollOprStat(ClientConn* conn, CollOprStat* collOprStat, int verbose, int status);
