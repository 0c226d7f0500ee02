/*
 * Carries one API call over an open connection: the table row found for the API number decides
 * which record is packed, whether a byte stream goes along and how the reply is unpacked.
 * procApiRequest looks up the row, sends and then reads, while branchReadAndProcApiReply reads a
 * further reply without sending. Both note the row in conn->lastApiRow, which readCollOprStat
 * needs to read the next progress reply, so its loop must follow one of them on the same
 * connection. Failures come back as negative status values.
 */
#include "core/api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "core/msg.h"
#include "core/record_free.h"

namespace {

// Clears the pointer after freeing, so that neither a later drop nor the release of the connection
// frees the same record again.
void dropErrorStack(ClientConn* conn) {
    if (conn->errorStack == nullptr) return;
    freeRecord(conn->errorStack);
    conn->errorStack = nullptr;
}

// The old stack is dropped only once the new one has unpacked, so a malformed error part is logged
// and leaves the connection as it was. The status of the reply is not affected.
void keepErrorStack(ClientConn* conn, const BytesBuf& errorBBuf) {
    void* unpacked = nullptr;
    int status = unpackStruct(errorBBuf.buf, errorBBuf.buflen, &unpacked, "RError_PI", nullptr, conn->nimboProt);
    if (status < 0) {
        writeLog(LOG_ERROR, "readAndProcApiReply:unpackStruct error. status = %d", status);
        return;
    }
    dropErrorStack(conn);
    conn->errorStack = static_cast<RError*>(unpacked);
}

// Unpacks the record part for the caller. Returns the reply status, or the
// unpacking error when the status itself is not negative.
int handOverRecord(ClientConn* conn, const ApiDef& row, const BytesBuf& recordBBuf, void** outStruct, int status) {
    // A record that nobody can take is only logged, and the reply still counts with its own
    // status.
    if (outStruct == nullptr || row.outRecord == nullptr) {
        writeLog(LOG_NOTICE, "readAndProcApiReply: got unneeded outStruct for apiNumber %d", row.apiNumber);
        return status;
    }
    void* unpacked = nullptr;
    int unpackStatus =
        unpackStruct(recordBBuf.buf, recordBBuf.buflen, &unpacked, row.outRecord, nullptr, conn->nimboProt);
    if (unpackStatus < 0) {
        writeLog(LOG_ERROR, "readAndProcApiReply:unpackStruct error. status = %d", unpackStatus);
        // The server's own error outranks the unpacking error: a reply status of -5 is returned
        // even when the record is malformed, while 0 or 12 gives way to unpackStatus.
        return status < 0 ? status : unpackStatus;
    }
    *outStruct = unpacked;
    return status;
}

}  // namespace

int sendApiRequest(ClientConn* conn, int apiInx, const void* inputStruct, const BytesBuf* inputBsBBuf) {
    const ApiDef& row = apiTable[apiInx];
    BytesBuf* packed = nullptr;
    if (row.inRecord != nullptr) {
        // Nothing has been written at this point, so the connection stays in step and can carry
        // the next request.
        if (inputStruct == nullptr) return USER_API_INPUT_ERR;
        int status = packStruct(inputStruct, &packed, row.inRecord, nullptr, 0, conn->nimboProt);
        if (status < 0) {
            writeLog(LOG_ERROR, "sendApiRequest: packStruct error, status = %d", status);
            return status;
        }
    }
    // A stream given for a row that takes none is left out without an error.
    const BytesBuf* byteStream = row.inByteStream > 0 ? inputBsBBuf : nullptr;
    int status = sendKoltMsg(conn->sock, KOLT_API_REQ_T, packed, byteStream, nullptr, row.apiNumber, conn->nimboProt);
    if (status < 0) writeLog(LOG_ERROR, "sendApiRequest: sendKoltMsg error, status = %d", status);
    if (packed != nullptr) freeBBuf(packed);
    return status;
}

int readAndProcApiReply(ClientConn* conn, int apiInx, void** outStruct, BytesBuf* outBsBBuf) {
    const ApiDef& row = apiTable[apiInx];
    if (row.outRecord != nullptr && outStruct == nullptr) {
        writeLog(LOG_ERROR, "readAndProcApiReply: outStruct error for apiNumber %d", row.apiNumber);
        return USER_API_INPUT_ERR;
    }
    if (row.outByteStream > 0 && outBsBBuf == nullptr) {
        writeLog(LOG_ERROR, "readAndProcApiReply: outBsBBuf error for apiNumber %d", row.apiNumber);
        return USER_API_INPUT_ERR;
    }

    ReadDeadline deadline(getReplyDeadline());
    MsgHeader myHeader;
    int status = readMsgHeader(conn->sock, &myHeader);
    if (status < 0) {
        writeLog(LOG_ERROR, "readAndProcApiReply: readMsgHeader error. status = %d", status);
        return status;
    }
    BytesBuf recordBBuf{0, nullptr};
    BytesBuf errorBBuf{0, nullptr};
    BytesBuf spareBsBBuf{0, nullptr};
    // Bytes for which the caller gave no buffer land in the spare one, which is freed below.
    BytesBuf* bsTarget = outBsBBuf != nullptr ? outBsBBuf : &spareBsBBuf;
    status = readMsgBody(conn->sock, &myHeader, &recordBBuf, bsTarget, &errorBBuf, conn->nimboProt);
    if (status < 0) {
        writeLog(LOG_ERROR, "readAndProcApiReply: readMsgBody error. status = %d", status);
        return status;
    }

    if (std::strcmp(myHeader.type, KOLT_API_REPLY_T) != 0) {
        writeLog(LOG_NOTICE, "readAndProcApiReply: dropped a message of type %s", myHeader.type);
        status = 0;
    } else {
        // The error stack is kept before the record is looked at, so it survives a record that
        // fails to unpack.
        if (errorBBuf.buflen > 0) keepErrorStack(conn, errorBBuf);
        status = myHeader.intInfo;
        if (recordBBuf.buflen > 0) status = handOverRecord(conn, row, recordBBuf, outStruct, status);
        if (myHeader.bsLen > 0 && outBsBBuf == nullptr) {
            writeLog(LOG_NOTICE, "readAndProcApiReply: got unneeded outBsBBuf for apiNumber %d", row.apiNumber);
        }
        // The caller's length must not keep counting bytes of an earlier reply.
        if (myHeader.bsLen == 0 && outBsBBuf != nullptr) outBsBBuf->buflen = 0;
    }
    // Only the local buffers are freed, as the block in outBsBBuf belongs to the caller. One that
    // was not filled is still null, which free accepts.
    std::free(recordBBuf.buf);
    std::free(errorBBuf.buf);
    std::free(spareBsBBuf.buf);
    return status;
}

int procApiRequest(ClientConn* conn, int apiNumber, const void* inputStruct, const BytesBuf* inputBsBBuf,
                   void** outStruct, BytesBuf* outBsBBuf) {
    if (conn == nullptr) return USER__NULL_INPUT_ERR;
    // Comes first, so that even a call that fails before sending does not show the errors of an
    // earlier one.
    dropErrorStack(conn);

    int apiInx = apiTableLookup(apiNumber);
    if (apiInx < 0) {
        writeLog(LOG_ERROR, "procApiRequest: apiTableLookup of apiNumber %d failed", apiNumber);
        return apiInx;
    }
    int status = sendApiRequest(conn, apiInx, inputStruct, inputBsBBuf);
    if (status < 0) {
        logWithStatus(LOG_DEBUG, status, "procApiRequest: sendApiRequest failed. status = %d", status);
        return status;
    }
    conn->lastApiRow = apiInx;
    status = readAndProcApiReply(conn, apiInx, outStruct, outBsBBuf);
    if (status < 0) {
        logWithStatus(LOG_DEBUG, status, "procApiRequest: readAndProcApiReply failed. status = %d", status);
    }
    return status;
}

// Unlike procApiRequest this does not drop the error stack, so the stack of an earlier reply stays
// until a reply with errors of its own replaces it.
int branchReadAndProcApiReply(ClientConn* conn, int apiNumber, void** outStruct, BytesBuf* outBsBBuf) {
    if (conn == nullptr) return USER__NULL_INPUT_ERR;
    int apiInx = apiTableLookup(apiNumber);
    if (apiInx < 0) {
        writeLog(LOG_ERROR, "branchReadAndProcApiReply: apiTableLookup of apiNumber %d failed", apiNumber);
        return apiInx;
    }
    conn->lastApiRow = apiInx;
    return readAndProcApiReply(conn, apiInx, outStruct, outBsBBuf);
}

int readCollOprStat(ClientConn* conn, CollOprStat* collOprStat, int verbose, int status) {
    while (status == SYS_SVR_TO_CLI_COLL_STAT) {
        if (verbose && collOprStat != nullptr) {
            std::printf("num files done = %d, ", collOprStat->filesCnt);
            if (collOprStat->totalFileCnt <= 0) {
                std::printf("totalFileCnt = UNKNOWN, ");
            } else {
                std::printf("totalFileCnt = %d, ", collOprStat->totalFileCnt);
            }
            std::printf("bytesWritten = %lld, last file done: %s\n", collOprStat->bytesWritten,
                        collOprStat->lastObjPath);
        }
        // The pointer must be null before the next read, because a reply without a record leaves
        // it untouched and the old block would be freed twice.
        std::free(collOprStat);
        collOprStat = nullptr;
        status = sendRawInt32(conn->sock, SYS_CLI_TO_SVR_COLL_STAT_REPLY);
        if (status < 0) {
            writeLog(LOG_ERROR, "readCollOprStat: acknowledgement write error, status = %d", status);
            return status;
        }
        // The null buffer suits only rows without an output byte stream; for others the call
        // returns USER_API_INPUT_ERR.
        status = readAndProcApiReply(conn, conn->lastApiRow, reinterpret_cast<void**>(&collOprStat), nullptr);
    }
    // A record that came with the final status, or with a first status that was no progress
    // report, is freed here and not handed back.
    std::free(collOprStat);
    return status;
}
