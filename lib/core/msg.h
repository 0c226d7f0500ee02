#pragma once

#include "core/redact.h"

#include <chrono>
#include <string>
#include <string_view>

#include "core/pack.h"

// Message framing on a connected stream socket, shared by the client and the
// server. One message on the wire is
//   4 bytes   length H of the packed header, big-endian
//   H bytes   MsgHeader packed as XML (no trailing NUL), 1 <= H <= MAX_HEADER_LEN
//   msgLen    packed record (XML or native, the connection's protocol)
//   errorLen  packed error stack (RError_PI)
//   bsLen     raw byte stream
// All functions take a plain socket descriptor, return 0 (or a byte count
// where noted) on success and a negative status on failure, and never raise
// SIGPIPE. A peer that closes mid-message makes the read fail; nothing waits
// for more bytes than the header announced.

struct MsgHeader;

inline constexpr const char* KOLT_CONNECT_T = "KOLT_CONNECT";
inline constexpr const char* KOLT_VERSION_T = "KOLT_VERSION";
inline constexpr const char* KOLT_API_REQ_T = "KOLT_API_REQ";
inline constexpr const char* KOLT_API_REPLY_T = "KOLT_API_REPLY";
inline constexpr const char* KOLT_DISCONNECT_T = "KOLT_DISCONNECT";
inline constexpr const char* KOLT_RECONNECT_T = "KOLT_RECONNECT";

inline constexpr int MAX_HEADER_LEN = 1088;
// Upper bounds of the body parts, checked before anything is allocated. A
// record part (a 400-row query page in XML is the largest) stays far below
// MAX_RECORD_PART_LEN; an error stack holds a few 1 KiB messages; a byte
// stream carries at most one inline transfer of 32 MiB.
inline constexpr int MAX_RECORD_PART_LEN = 64 * 1024 * 1024;
inline constexpr int MAX_ERROR_PART_LEN = 16 * 1024 * 1024;
inline constexpr int MAX_BS_PART_LEN = 32 * 1024 * 1024 + 1024 * 1024;

// Status of an intermediate reply of a long collection operation, and the
// 4-byte acknowledgement the client answers it with (no header).
inline constexpr int SYS_SVR_TO_CLI_COLL_STAT = 99999996;
inline constexpr int SYS_CLI_TO_SVR_COLL_STAT_REPLY = 99999997;
// Status of a rule reply that waits for a client action.
inline constexpr int SYS_SVR_TO_CLI_MSI_REQUEST = 99999995;

// A deadline for every read that this thread makes while the object lives,
// so that a whole message is late however the peer spaces its bytes (each
// read on its own waits at most the socket's receive time-out). Seconds <= 0
// set none; an inner deadline never extends an outer one. A read past the
// deadline fails with errno ETIMEDOUT.
class ReadDeadline {
public:
    explicit ReadDeadline(int seconds);
    ~ReadDeadline();
    ReadDeadline(const ReadDeadline&) = delete;
    ReadDeadline& operator=(const ReadDeadline&) = delete;

private:
    std::chrono::steady_clock::time_point outer_;
};

// Moves exactly len bytes unless the peer closes, an error occurs or the
// thread's read deadline passes; EINTR is retried. Returns the number of bytes moved (less than len on failure, with
// errno set by the failing call, or 0 when the peer closed).
int sockReadAll(int sock, void* buf, int len);
int sockWriteAll(int sock, const void* buf, int len);

// Sends one message. Absent parts (null or buflen <= 0) are sent as length 0.
// The header is always XML; koltProt only decides whether the record and
// error texts are traced (XML, verbosity above 7; secrets redacted).
int sendKoltMsg(int sock, const char* msgType, const BytesBuf* msgBBuf, const BytesBuf* byteStreamBBuf,
                const BytesBuf* errorBBuf, int intInfo, int koltProt);

// Packs the header as XML and writes the 4-byte length and the text.
// Failure: SYS_HEADER_WRITE_LEN_ERR minus errno, or the packing status.
int writeMsgHeader(int sock, const MsgHeader* myHeader);

// Reads the 4-byte length (refused unless 1..MAX_HEADER_LEN) and the header.
// Failure: SYS_HEADER_READ_LEN_ERR (minus errno on a short read) or the
// unpacking status. On success the header's negative lengths are refused too.
int readMsgHeader(int sock, MsgHeader* myHeader);

// Reads the parts announced by myHeader. Each present part needs its buffer
// (else SYS_READ_MSG_BODY_INPUT_ERR, nothing read). The record and error
// parts get new blocks owned by the caller (free with free()); the byte
// stream reuses bsBBuf->buf when bsBBuf->buflen is at least bsLen, else
// replaces it (bsBBuf->buf must then be null or a malloc'ed block). On return
// the record and error buffers hold their part (buflen 0 when absent); the
// byte-stream buffer holds the stream when bsLen > 0 and is untouched
// otherwise. On failure no record or error block is handed out.
// Parts above the bounds above are refused before allocation with the status
// of a short read of that part: record SYS_HEADER_READ_LEN_ERR, error
// SYS_READ_MSG_BODY_LEN_ERR, byte stream SYS_READ_MSG_BODY_INPUT_ERR.
int readMsgBody(int sock, const MsgHeader* myHeader, BytesBuf* inputStructBBuf, BytesBuf* bsBBuf, BytesBuf* errorBBuf,
                int koltProt);

// The raw 32-bit big-endian integers of the protocol that travel without a
// header: the acknowledgement of an intermediate status reply and the cookie
// of a portal connection. 0 on success; a short write gives
// SYS_HEADER_WRITE_LEN_ERR minus errno, a short read SYS_HEADER_READ_LEN_ERR
// minus errno.
int sendRawInt32(int sock, int value);
int readRawInt32(int sock, int* value);
