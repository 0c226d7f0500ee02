/*
 * Sends and receives framed messages over a socket. On the wire a message is a 4-byte length in
 * network byte order, an XML header of that length, then the record, error and byte-stream parts
 * whose sizes the header gives. A receiver calls readMsgHeader and then readMsgBody with that
 * header; sendKoltMsg writes everything in one go. Low-level loops continue after short transfers
 * and EINTR and report the bytes moved, while callers turn a shortfall into a status with errno
 * folded in. A per-thread deadline set by ReadDeadline limits reads, not writes.
 */
#include "core/msg.h"
#include "core/redact.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error_codes.h"
#include "core/large_block.h"
#include "core/log.h"
#include "core/records.h"

namespace {

constexpr const char* MSG_HEADER_PI = "MsgHeader_PI";

using Clock = std::chrono::steady_clock;
// The largest time point stands for no limit, so std::min with a real deadline picks the real one.
constexpr Clock::time_point NO_DEADLINE = Clock::time_point::max();
// Per thread, so a deadline in one thread leaves reads in others alone.
thread_local Clock::time_point readDeadline = NO_DEADLINE;

// The socket's receive time-out in milliseconds, or -1 for none.
long long receiveTimeoutMs(int sock) {
    timeval timeout{};
    socklen_t len = sizeof timeout;
    // A descriptor that is not a socket fails here and counts as having no time-out.
    if (::getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, &len) != 0) return -1;
    // The socket API uses a zero time-out to mean waiting without limit.
    if (timeout.tv_sec == 0 && timeout.tv_usec == 0) return -1;
    // 1 s and 500000 µs give 1500.
    return static_cast<long long>(timeout.tv_sec) * 1000 + timeout.tv_usec / 1000;
}

// Waits until the socket has bytes or news, for at most one read's time-out
// (errno EAGAIN as from the read) and not past the thread's deadline (errno
// ETIMEDOUT); false when they do not come.
bool readableInTime(int sock, long long perReadMs) {
    // Without a deadline no poll is made; the read itself blocks, under the socket's own time-out
    // if it has one.
    if (readDeadline == NO_DEADLINE) return true;
    for (;;) {
        // Rounded up, so that 0.3 ms left waits 1 ms; rounding down would give 0 and report the
        // time-out too early.
        const long long left = std::chrono::ceil<std::chrono::milliseconds>(readDeadline - Clock::now()).count();
        if (left <= 0) break;
        // With 5000 ms left and a 2000 ms read time-out the wait ends after 2000 ms with EAGAIN;
        // with 800 ms left the deadline comes first and the result is ETIMEDOUT.
        const bool perReadFirst = perReadMs >= 0 && perReadMs < left;
        pollfd watch{sock, POLLIN, 0};
        // Capped at 2^30 ms so that the value fits poll's int argument; a longer wait continues in
        // the next round.
        const int ready = ::poll(&watch, 1, static_cast<int>(std::min(perReadFirst ? perReadMs : left, 1LL << 30)));
        // poll also returns for a hang-up or an error, and the read that follows reports which it
        // was.
        if (ready > 0) return true;
        if (ready == 0 && perReadFirst) {
            errno = EAGAIN;
            return false;
        }
        // After EINTR the loop works out the remaining time again, so signals do not stretch the
        // deadline.
        if (ready < 0 && errno != EINTR) return false;
    }
    errno = ETIMEDOUT;
    return false;
}

// errno of a failed transfer, or 0 when the peer simply closed.
int lastSysErr() { return (errno > 0 && errno < 1000) ? errno : 0; }

// MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. Descriptors that are
// not sockets, such as pipes, fall back to write, which has no such flag.
ssize_t sendOnce(int sock, const char* p, size_t n) {
    ssize_t rc = ::send(sock, p, n, MSG_NOSIGNAL);
    if (rc < 0 && errno == ENOTSOCK) rc = ::write(sock, p, n);
    return rc;
}

ssize_t recvOnce(int sock, char* p, size_t n) {
    ssize_t rc = ::recv(sock, p, n, 0);
    if (rc < 0 && errno == ENOTSOCK) rc = ::read(sock, p, n);
    return rc;
}

// The text goes through redactSecretFields before it is printed. Its extent comes from buflen, as
// a record need not end in a NUL.
void traceRecord(const char* label, const BytesBuf* bBuf) {
    std::string text = redactSecretFields(std::string_view(static_cast<const char*>(bBuf->buf), bBuf->buflen));
    std::printf("%s\n%s\n", label, text.c_str());
}

// Records are printed in the XML protocol alone, where they are text, and from verbosity 8
// upwards.
bool tracing(int koltProt) { return koltProt == PROT_XML && getLogVerbosity() > LOG_DEBUG; }

// Reads exactly len bytes into a new block. Returns the block or null with
// *nread the bytes that arrived.
void* readNewBlock(int sock, int len, int* nread) {
    void* block = std::malloc(len);
    if (block == nullptr) {
        *nread = 0;
        return nullptr;
    }
    *nread = sockReadAll(sock, block, len);
    // A short read throws the partial block away, so a caller sees either all len bytes or null.
    if (*nread != len) {
        std::free(block);
        return nullptr;
    }
    return block;
}

// The limit is checked before allocating, because len comes from the peer. The pointer in out is
// replaced without being freed.
int readRecordPart(int sock, int len, BytesBuf* out, int koltProt) {
    if (len > MAX_RECORD_PART_LEN) {
        writeLog(LOG_ERROR, "readMsgBody: msgLen %d exceeds the limit %d", len, MAX_RECORD_PART_LEN);
        return SYS_HEADER_READ_LEN_ERR;
    }
    int nread = 0;
    errno = 0;
    void* block = readNewBlock(sock, len, &nread);
    if (block == nullptr) {
        writeLog(LOG_NOTICE, "readMsgBody: inputStruct read error, read %d bytes, expect %d", nread, len);
        return SYS_HEADER_READ_LEN_ERR;
    }
    out->buf = block;
    out->buflen = len;
    if (tracing(koltProt)) traceRecord("received msg: ", out);
    return 0;
}

int readErrorPart(int sock, int len, BytesBuf* out, int koltProt) {
    if (len > MAX_ERROR_PART_LEN) {
        writeLog(LOG_ERROR, "readMsgBody: errorLen %d exceeds the limit %d", len, MAX_ERROR_PART_LEN);
        return SYS_READ_MSG_BODY_LEN_ERR;
    }
    int nread = 0;
    errno = 0;
    void* block = readNewBlock(sock, len, &nread);
    if (block == nullptr) {
        int sysErr = lastSysErr();
        writeLog(LOG_NOTICE, "readMsgBody: errorBbuf read error, read %d bytes, expect %d, errno = %d", nread, len,
                 sysErr);
        // The errno takes the last three digits of the status, where statusName finds it again;
        // lastSysErr stays below 1000 for that reason.
        return SYS_READ_MSG_BODY_LEN_ERR - sysErr;
    }
    out->buf = block;
    out->buflen = len;
    if (tracing(koltProt)) traceRecord("received error msg: ", out);
    return 0;
}

int readByteStreamPart(int sock, int len, BytesBuf* out) {
    if (len > MAX_BS_PART_LEN) {
        writeLog(LOG_ERROR, "readMsgBody: bsLen %d exceeds the limit %d", len, MAX_BS_PART_LEN);
        return SYS_READ_MSG_BODY_INPUT_ERR;
    }
    // On entry buflen is the capacity of the caller's buffer, on return the length of the data. A
    // buffer that is large enough is reused; a smaller one is freed and replaced, so it must come
    // from malloc or allocLargeBlock.
    if (out->buf == nullptr || out->buflen < len) {
        std::free(out->buf);
        out->buflen = 0;
        out->buf = allocLargeBlock(static_cast<size_t>(len));
        if (out->buf == nullptr) return SYS_MALLOC_ERR;
    }
    errno = 0;
    int nread = sockReadAll(sock, out->buf, len);
    if (nread != len) {
        int sysErr = lastSysErr();
        writeLog(LOG_NOTICE, "readMsgBody: bsBBuf read error, read %d bytes, expect %d, errno = %d", nread, len,
                 sysErr);
        // The buffer is released after a failed read even if the caller supplied it; the cleared
        // pointer keeps it from being freed twice.
        std::free(out->buf);
        out->buf = nullptr;
        out->buflen = 0;
        return SYS_READ_MSG_BODY_INPUT_ERR - sysErr;
    }
    out->buflen = len;
    return 0;
}

// A missing, empty or null buffer counts as length 0, and the sender then leaves that part out.
int partLen(const BytesBuf* part) {
    return (part != nullptr && part->buflen > 0 && part->buf != nullptr) ? part->buflen : 0;
}

// The header is packed as XML whatever protocol the parts use, and readMsgHeader unpacks it the
// same way. On success the caller must release *packed with freeBBuf.
int packHeader(const MsgHeader* myHeader, BytesBuf** packed) {
    int status = packStruct(myHeader, packed, MSG_HEADER_PI, nullptr, 0, PROT_XML);
    if (status < 0) {
        writeLog(LOG_ERROR, "writeMsgHeader: packStruct error, status = %d", status);
        return status;
    }
    if (getLogVerbosity() > LOG_DEBUG) {
        std::printf("sending header: len = %d\n%.*s\n", (*packed)->buflen, (*packed)->buflen,
                    static_cast<const char*>((*packed)->buf));
    }
    return 0;
}

// Writes all parts, continuing after short writes and EINTR. Returns the
// bytes written.
size_t sockWriteParts(int sock, iovec* parts, int count) {
    // The array is used up on the way: finished entries are skipped and a partly sent one is
    // changed in place, so the caller cannot use it again afterwards.
    size_t done = 0;
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = static_cast<size_t>(count);
        ssize_t rc = sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (rc < 0 && errno == ENOTSOCK) rc = writev(sock, parts, count);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        done += static_cast<size_t>(rc);
        size_t left = static_cast<size_t>(rc);
        // With parts of 4, 200 and 1000 bytes and 304 sent, the first two are dropped and 100
        // remain, so the third continues at offset 100 with 900 bytes to go.
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            parts++;
            count--;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return done;
}

// A positive buflen marks a part filled by the current readMsgBody call. With 0 the pointer is
// left alone, as it may be an old value of the caller's.
void releasePart(BytesBuf* part) {
    if (part == nullptr || part->buflen <= 0) return;
    std::free(part->buf);
    part->buf = nullptr;
    part->buflen = 0;
}

}  // namespace

// A nested scope can shorten the deadline but not extend it: with 10 s left outside, asking for 30
// keeps the 10. Zero or negative seconds change nothing.
ReadDeadline::ReadDeadline(int seconds) : outer_(readDeadline) {
    if (seconds > 0) readDeadline = std::min(outer_, Clock::now() + std::chrono::seconds(seconds));
}

// Puts the outer deadline back, so scopes must end in reverse order and on the thread that opened
// them.
ReadDeadline::~ReadDeadline() { readDeadline = outer_; }

// Returns the bytes read, fewer than len when the peer closed, an error occurred or time ran out.
// errno then tells which: 0 stands for a close.
int sockReadAll(int sock, void* buf, int len) {
    char* p = static_cast<char*>(buf);
    int done = 0;
    // The time-out is looked up only under a deadline, which saves a system call on ordinary
    // reads.
    const long long perReadMs = readDeadline == NO_DEADLINE ? -1 : receiveTimeoutMs(sock);
    while (done < len) {
        if (!readableInTime(sock, perReadMs)) break;
        ssize_t rc = recvOnce(sock, p + done, static_cast<size_t>(len - done));
        if (rc > 0) {
            done += static_cast<int>(rc);
            continue;
        }
        if (rc < 0 && errno == EINTR) continue;
        // A close does not set errno, so a leftover value is cleared here to keep it from being
        // reported as the cause.
        if (rc == 0) errno = 0;
        break;
    }
    return done;
}

// Returns the bytes written; fewer than len means an error, with errno left for the caller to
// read.
int sockWriteAll(int sock, const void* buf, int len) {
    const char* p = static_cast<const char*>(buf);
    int done = 0;
    while (done < len) {
        ssize_t rc = sendOnce(sock, p + done, static_cast<size_t>(len - done));
        if (rc > 0) {
            done += static_cast<int>(rc);
            continue;
        }
        if (rc < 0 && errno == EINTR) continue;
        break;
    }
    return done;
}

int writeMsgHeader(int sock, const MsgHeader* myHeader) {
    BytesBuf* packed = nullptr;
    int status = packHeader(myHeader, &packed);
    if (status < 0) return status;
    int myLen = packed->buflen;
    // Network byte order, so a length of 300 goes out as the bytes 00 00 01 2c whatever the host's
    // order.
    uint32_t netLen = htonl(static_cast<uint32_t>(myLen));
    errno = 0;
    int nbytes = sockWriteAll(sock, &netLen, 4);
    if (nbytes != 4) {
        int sysErr = lastSysErr();
        writeLog(LOG_ERROR, "writeMsgHeader: wrote %d bytes for myLen , expect %d, status = %d", nbytes, 4,
                 SYS_HEADER_WRITE_LEN_ERR - sysErr);
        freeBBuf(packed);
        return SYS_HEADER_WRITE_LEN_ERR - sysErr;
    }
    errno = 0;
    nbytes = sockWriteAll(sock, packed->buf, myLen);
    freeBBuf(packed);
    if (nbytes != myLen) {
        int sysErr = lastSysErr();
        writeLog(LOG_NOTICE, "writeMsgHeader: wrote %d bytes, expect %d, status = %d", nbytes, myLen,
                 SYS_HEADER_WRITE_LEN_ERR - sysErr);
        return SYS_HEADER_WRITE_LEN_ERR - sysErr;
    }
    return 0;
}

int sendKoltMsg(int sock, const char* msgType, const BytesBuf* msgBBuf, const BytesBuf* byteStreamBBuf,
                const BytesBuf* errorBBuf, int intInfo, int koltProt) {
    MsgHeader msgHeader;
    std::memset(&msgHeader, 0, sizeof(msgHeader));
    if (msgType != nullptr) rstrcpy(msgHeader.type, msgType, HEADER_TYPE_LEN);
    // These lengths decide both what the header announces and which parts are added below, so the
    // two cannot disagree.
    msgHeader.msgLen = partLen(msgBBuf);
    msgHeader.errorLen = partLen(errorBBuf);
    msgHeader.bsLen = partLen(byteStreamBBuf);
    msgHeader.intInfo = intInfo;

    BytesBuf* packedHeader = nullptr;
    int status = packHeader(&msgHeader, &packedHeader);
    if (status < 0) return status;
    if (tracing(koltProt)) {
        if (msgHeader.msgLen > 0) traceRecord("sending msg: ", msgBBuf);
        if (msgHeader.errorLen > 0) traceRecord("sending error msg: ", errorBBuf);
    }
    // Header and parts leave in one gathered write; nothing is copied.
    uint32_t netLen = htonl(static_cast<uint32_t>(packedHeader->buflen));
    // One slot each for the length word, the header and the three optional parts.
    iovec parts[5];
    int count = 0;
    parts[count++] = {&netLen, 4};
    parts[count++] = {packedHeader->buf, static_cast<size_t>(packedHeader->buflen)};
    // Record, error, byte stream: readMsgBody takes them in this order, and nothing on the wire
    // marks where a part begins.
    if (msgHeader.msgLen > 0) parts[count++] = {msgBBuf->buf, static_cast<size_t>(msgHeader.msgLen)};
    if (msgHeader.errorLen > 0) parts[count++] = {errorBBuf->buf, static_cast<size_t>(msgHeader.errorLen)};
    if (msgHeader.bsLen > 0) parts[count++] = {byteStreamBBuf->buf, static_cast<size_t>(msgHeader.bsLen)};
    size_t total = 0;
    for (int i = 0; i < count; i++) total += parts[i].iov_len;
    errno = 0;
    size_t sent = sockWriteParts(sock, parts, count);
    // Kept for the messages below, as the packed header is freed before they are written.
    int headerLen = packedHeader->buflen;
    freeBBuf(packedHeader);
    if (sent == total) return 0;

    int sysErr = lastSysErr();
    status = SYS_HEADER_WRITE_LEN_ERR - sysErr;
    // The count tells how far the send got, and so which message is logged; the status is the same
    // in all three cases. With a 200-byte header, 150 bytes sent are reported as 146 of 200.
    if (sent < 4) {
        writeLog(LOG_ERROR, "writeMsgHeader: wrote %d bytes for myLen , expect %d, status = %d", static_cast<int>(sent),
                 4, status);
    } else if (sent < 4 + static_cast<size_t>(headerLen)) {
        writeLog(LOG_NOTICE, "writeMsgHeader: wrote %d bytes, expect %d, status = %d", static_cast<int>(sent - 4),
                 headerLen, status);
    } else {
        writeLog(LOG_NOTICE, "sendKoltMsg: wrote %lld bytes, expect %lld, status = %d", static_cast<long long>(sent),
                 static_cast<long long>(total), status);
    }
    return status;
}

int readMsgHeader(int sock, MsgHeader* myHeader) {
    uint32_t netLen = 0;
    errno = 0;
    int nbytes = sockReadAll(sock, &netLen, 4);
    if (nbytes != 4) {
        int sysErr = lastSysErr();
        writeLog(LOG_ERROR, "readMsgHeader:header read- read %d bytes, expect %d, status = %d", nbytes, 4,
                 SYS_HEADER_READ_LEN_ERR - sysErr);
        return SYS_HEADER_READ_LEN_ERR - sysErr;
    }
    int myLen = static_cast<int>(ntohl(netLen));
    // A length word of 2^31 or more becomes negative as an int, so the lower test catches it; the
    // upper one keeps the read inside tmpBuf.
    if (myLen <= 0 || myLen > MAX_HEADER_LEN) {
        writeLog(LOG_ERROR, "readMsgHeader: header length %d out of range", myLen);
        return SYS_HEADER_READ_LEN_ERR;
    }
    char tmpBuf[MAX_HEADER_LEN + 1];
    errno = 0;
    nbytes = sockReadAll(sock, tmpBuf, myLen);
    if (nbytes != myLen) {
        int sysErr = lastSysErr();
        writeLog(LOG_ERROR, "readMsgHeader:header read- read %d bytes, expect %d, status = %d", nbytes, myLen,
                 SYS_HEADER_READ_LEN_ERR - sysErr);
        return SYS_HEADER_READ_LEN_ERR - sysErr;
    }
    // The extra byte of tmpBuf holds this NUL, which the %s of the trace needs.
    tmpBuf[myLen] = '\0';
    if (getLogVerbosity() > LOG_DEBUG) std::printf("received header: len = %d\n%s\n", myLen, tmpBuf);

    void* unpacked = nullptr;
    int status = unpackStruct(tmpBuf, myLen, &unpacked, MSG_HEADER_PI, nullptr, PROT_XML);
    if (status < 0) {
        writeLog(LOG_ERROR, "readMsgHeader:unpackStruct error. status = %d", status);
        return status;
    }
    // The header is copied as one flat block, after which the unpacked one can be freed.
    std::memcpy(myHeader, unpacked, sizeof(MsgHeader));
    std::free(unpacked);
    // A negative length would look like an absent part to readMsgBody, which tests for more than
    // 0. Upper limits are checked there, part by part.
    if (myHeader->msgLen < 0 || myHeader->errorLen < 0 || myHeader->bsLen < 0) {
        writeLog(LOG_ERROR, "readMsgHeader: negative part length in header (msgLen %d, errorLen %d, bsLen %d)",
                 myHeader->msgLen, myHeader->errorLen, myHeader->bsLen);
        return SYS_HEADER_READ_LEN_ERR;
    }
    return 0;
}

// Must follow readMsgHeader on the same socket, with nothing read in between. After a failure the
// stream may stand in the middle of a message, so the next bytes cannot be taken for a header.
int readMsgBody(int sock, const MsgHeader* myHeader, BytesBuf* inputStructBBuf, BytesBuf* bsBBuf, BytesBuf* errorBBuf,
                int koltProt) {
    if (myHeader == nullptr) return SYS_READ_MSG_BODY_INPUT_ERR;
    // Checked before the first read: a part that is announced needs a buffer to go to.
    if ((myHeader->msgLen > 0 && inputStructBBuf == nullptr) || (myHeader->errorLen > 0 && errorBBuf == nullptr) ||
        (myHeader->bsLen > 0 && bsBBuf == nullptr)) {
        return SYS_READ_MSG_BODY_INPUT_ERR;
    }
    // The old pointers are neither used nor freed, so these two buffers must own nothing on entry.
    // bsBBuf is not reset, because its buflen gives the capacity that may be reused.
    if (inputStructBBuf != nullptr) inputStructBBuf->buflen = 0;
    if (errorBBuf != nullptr) errorBBuf->buflen = 0;

    int status = 0;
    if (myHeader->msgLen > 0) {
        status = readRecordPart(sock, myHeader->msgLen, inputStructBBuf, koltProt);
        if (status < 0) return status;
    }
    if (myHeader->errorLen > 0) status = readErrorPart(sock, myHeader->errorLen, errorBBuf, koltProt);
    // Skipped when the error part failed; bsBBuf then stays as the caller passed it.
    if (status >= 0 && myHeader->bsLen > 0) status = readByteStreamPart(sock, myHeader->bsLen, bsBBuf);
    if (status < 0) {
        // Nothing of a broken message is handed out.
        releasePart(inputStructBBuf);
        releasePart(errorBBuf);
    }
    return status;
}

// Sends a bare 4-byte integer in network byte order with no header around it, so the peer must
// expect it at this point. The cast keeps the bit pattern: -1 travels as ff ff ff ff.
int sendRawInt32(int sock, int value) {
    uint32_t net = htonl(static_cast<uint32_t>(value));
    errno = 0;
    int nbytes = sockWriteAll(sock, &net, 4);
    if (nbytes != 4) return SYS_HEADER_WRITE_LEN_ERR - lastSysErr();
    return 0;
}

// Counterpart of sendRawInt32. *value is written only when all 4 bytes arrived.
int readRawInt32(int sock, int* value) {
    uint32_t net = 0;
    errno = 0;
    int nbytes = sockReadAll(sock, &net, 4);
    if (nbytes != 4) return SYS_HEADER_READ_LEN_ERR - lastSysErr();
    *value = static_cast<int>(ntohl(net));
    return 0;
}
