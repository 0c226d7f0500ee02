#include "ops/portal_transfer.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/msg.h"
#include "core/platform.h"
#include "core/trailing_md5.h"
#include "ops/local_file.h"
#include "ops/transfer.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

long long readBigEndian(const unsigned char* p, int width) {
    unsigned long long v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    if (width == 4) return static_cast<int>(static_cast<unsigned>(v));
    return static_cast<long long>(v);
}

void reportStreamProgress(TransferStream* stream, long long length) {
    ProgressHook hook = getProgressHook();
    if (hook == nullptr) return;
    stream->conn->progressState.currentDone += length;
    if (stream->streamNum == 0) hook(&stream->conn->progressState);
}

enum class Direction { Put, Get };

// Sends up to len bytes of the local file, from its current offset, to the
// portal socket without copying them through the process. The count sent:
// short at the end of the file or when the kernel cannot do it (the caller
// then goes on by reading and writing, which tells why).
long long sendFromFile(TransferStream* stream, long long len) {
    long long sent = 0;
    while (sent < len) {
        ssize_t n = sendfile(stream->destFd, stream->srcFd, nullptr, static_cast<size_t>(len - sent));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += n;
    }
    return sent;
}

// Moves one run of length bytes from srcFd to destFd in pieces of at most one
// block. 0 or a negative status.
int moveRun(TransferStream* stream, Direction dir, char* buf, long long length) {
    bool put = dir == Direction::Put;
    long long left = length;
    if (put) left -= sendFromFile(stream, length);
    while (left > 0) {
        int piece = left > TRANS_BLOCK_SIZE ? TRANS_BLOCK_SIZE : static_cast<int>(left);
        long long got = put ? readFully(stream->srcFd, buf, piece) : sockReadAll(stream->srcFd, buf, piece);
        if (got != piece) {
            int err = errno;
            if (put) writeLog(LOG_ERROR, "rcPartialDataPut: toPut %lld, bytesRead %d", left, static_cast<int>(got));
            else writeLog(LOG_ERROR, "rcPartialDataGet: toGet %lld, bytesRead %d", left, static_cast<int>(got));
            return SYS_COPY_LEN_ERR - (got < 0 || err >= 1000 ? 0 : err);
        }
        long long wrote = put ? sockWriteAll(stream->destFd, buf, piece) : writeFully(stream->destFd, buf, piece);
        if (wrote != piece) {
            if (put) {
                writeLog(LOG_ERROR, "rcPartialDataPut: toWrite %d, bytesWritten %d, errno = %d", piece,
                         static_cast<int>(wrote), errno);
            } else {
                writeLog(LOG_ERROR, "rcPartialDataGet: toWrite %d, bytesWritten %d", piece, static_cast<int>(wrote));
            }
            return SYS_COPY_LEN_ERR;
        }
        left -= piece;
    }
    return 0;
}

int runStream(TransferStream* stream, Direction dir) {
    bool put = dir == Direction::Put;
    if (stream == nullptr) {
        writeLog(LOG_ERROR, put ? "rcPartialDataPut: NULL input" : "rcPartialDataGet: NULL input");
        return USER__NULL_INPUT_ERR;
    }
    std::unique_ptr<char, FreeDeleter> buf(static_cast<char*>(malloc(TRANS_BLOCK_SIZE)));
    if (!buf) return stream->status = SYS_MALLOC_ERR;
    stream->bytesMoved = 0;
    if (getProgressHook() != nullptr) stream->conn->progressState.phase = 1;
    int localFd = put ? stream->srcFd : stream->destFd;
    int portalSock = put ? stream->destFd : stream->srcFd;
    long long fileOffset = 0;
    while (stream->status >= 0) {
        TransferHeader header{};
        int status = rcvTranHeader(portalSock, &header);
        if (status < 0) {
            stream->status = status;
            break;
        }
        if (header.oprType == DONE_OPR) break;
        if (header.offset < 0 || header.length < 0 ||
            (!put && stream->dataSize > 0 && header.length > stream->dataSize - header.offset)) {
            writeLog(LOG_ERROR, "%s: bad transfer header offset %lld length %lld",
                     put ? "rcPartialDataPut" : "rcPartialDataGet", header.offset, header.length);
            stream->status = SYS_COPY_LEN_ERR;
            break;
        }
        if (header.offset != fileOffset) {
            if (lseek(localFd, header.offset, SEEK_SET) < 0) {
                stream->status = UNIX_FILE_LSEEK_ERR - errno;
                writeLog(LOG_ERROR, "%s: lseek to %lld error, status = %d",
                         put ? "rcPartialDataPut" : "rcPartialDataGet", header.offset, stream->status);
                break;
            }
            fileOffset = header.offset;
        }
        status = moveRun(stream, dir, buf.get(), header.length);
        if (status < 0) {
            stream->status = status;
            break;
        }
        if (!put && stream->digest != nullptr) stream->digest->wrote(fileOffset, header.length);
        fileOffset += header.length;
        stream->bytesMoved += header.length;
        stream->conn->transStat.bytesWritten += header.length;
        reportStreamProgress(stream, header.length);
    }
    close(portalSock);
    return stream->status;
}

// Opens and closes each offered connection so that the server does not wait.
int refuseStreams(const PortalOprOut* out, const char* caller) {
    const PortList& port = out->portList;
    for (int i = 0; i < out->numThreads; ++i) {
        int sock = connectToRhostPortal(port.hostAddr, port.portNum, port.cookie, port.windowSize);
        if (sock >= 0) close(sock);
    }
    writeLog(LOG_ERROR, "%s: numThreads %d too large", caller, out->numThreads);
    return SYS_INVALID_PORTAL_OPR;
}

}  // namespace

void decodeTranHeader(const unsigned char* bytes, TransferHeader* header) {
    header->oprType = static_cast<int>(readBigEndian(bytes, 4));
    header->flags = static_cast<int>(readBigEndian(bytes + 4, 4));
    header->offset = readBigEndian(bytes + 8, 8);
    header->length = readBigEndian(bytes + 16, 8);
}

int rcvTranHeader(int sock, TransferHeader* header) {
    unsigned char bytes[TRANSFER_HEADER_LEN];
    int got = sockReadAll(sock, bytes, TRANSFER_HEADER_LEN);
    if (got != TRANSFER_HEADER_LEN) {
        int err = errno;
        writeLog(LOG_ERROR, "rcvTranHeader: toread = %d, read = %d", TRANSFER_HEADER_LEN, got);
        return got < 0 ? got : SYS_COPY_LEN_ERR - (got == 0 || err >= 1000 ? 0 : err);
    }
    decodeTranHeader(bytes, header);
    return 0;
}

int rcPartialDataPut(TransferStream* stream) { return runStream(stream, Direction::Put); }
int rcPartialDataGet(TransferStream* stream) { return runStream(stream, Direction::Get); }

int putFileToPortal(ClientConn* conn, const PortalOprOut* portalOprOut, const char* localPath, long long dataSize) {
    if (portalOprOut == nullptr || portalOprOut->numThreads <= 0) {
        writeLog(LOG_ERROR, "putFileToPortal: invalid portalOprOut");
        return SYS_INVALID_PORTAL_OPR;
    }
    if (portalOprOut->numThreads > 1) return refuseStreams(portalOprOut, "putFileToPortal");
    const PortList& port = portalOprOut->portList;
    int sock = connectToRhostPortal(port.hostAddr, port.portNum, port.cookie, port.windowSize);
    if (sock < 0) return sock;
    int fd = localOpen(localPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int status = USER_FILE_DOES_NOT_EXIST - errno;
        writeLog(LOG_ERROR, "cannot open file %s, status = %d", localPath, status);
        close(sock);
        return status;
    }
    TransferStream stream{conn, sock, fd, 0, 0, 0, 0};
    int status = rcPartialDataPut(&stream);
    close(fd);
    if (status < 0) return status;
    if (dataSize > 0 && dataSize != stream.bytesMoved) {
        writeLog(LOG_ERROR, "putFileToPortal: bytesWritten %lld dataSize %lld mismatch", stream.bytesMoved, dataSize);
        return SYS_COPY_LEN_ERR;
    }
    return 0;
}

int getFileFromPortal(ClientConn* conn, const PortalOprOut* portalOprOut, int localFd, long long dataSize,
                      TrailingMd5* digest) {
    if (portalOprOut == nullptr || portalOprOut->numThreads <= 0) {
        writeLog(LOG_ERROR, "getFileFromPortal: invalid portalOprOut");
        return SYS_INVALID_PORTAL_OPR;
    }
    if (portalOprOut->numThreads > 1) return refuseStreams(portalOprOut, "getFileFromPortal");
    const PortList& port = portalOprOut->portList;
    int sock = connectToRhostPortal(port.hostAddr, port.portNum, port.cookie, port.windowSize);
    if (sock < 0) return sock;
    TransferStream stream{conn, localFd, sock, 0, 0, 0, dataSize, digest};
    int status = rcPartialDataGet(&stream);
    if (status < 0) return status;
    if (dataSize > 0 && dataSize != stream.bytesMoved) {
        writeLog(LOG_ERROR, "getFileFromPortal:bytesWritten %lld dataSize %lld mismatch", stream.bytesMoved, dataSize);
        return SYS_COPY_LEN_ERR;
    }
    return 0;
}
