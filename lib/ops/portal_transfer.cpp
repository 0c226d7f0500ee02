#include "ops/portal_transfer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/error_codes.h"
#include "core/large_block.h"
#include "core/log.h"
#include "core/msg.h"
#include "core/platform.h"
#include "core/side_thread.h"
#include "core/trailing_md5.h"
#include "ops/local_file.h"
#include "ops/socket_splice.h"
#include "ops/transfer_control.h"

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

// Holds SIGPIPE back from this thread while it lives: sendfile has no way to
// ask for an error instead of the signal, which would end the process when
// the server closes a stream. A SIGPIPE raised meanwhile is taken away
// unless one was pending before.
class NoPipeSignal {
public:
    NoPipeSignal() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    }
    ~NoPipeSignal() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            timespec none{0, 0};
            int err = errno;
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
            errno = err;
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    NoPipeSignal(const NoPipeSignal&) = delete;
    NoPipeSignal& operator=(const NoPipeSignal&) = delete;

private:
    sigset_t pipe_;
    sigset_t saved_;
    bool wasPending_ = false;
};

// Sends up to len bytes of the local file, from its current offset, to the
// portal socket without copying them through the process. The count sent:
// short at the end of the file or when the kernel cannot do it (the caller
// then goes on by reading and writing, which tells why).
long long sendFromFile(TransferStream* stream, long long len) {
    NoPipeSignal quiet;
    long long sent = 0;
    while (sent < len) {
        ssize_t n = sendfile(stream->destFd, stream->srcFd, nullptr, static_cast<size_t>(len - sent));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += n;
    }
    return sent;
}

// Moves one put run of length bytes from the local file to the portal
// socket. 0 or a negative status.
int putRun(TransferStream* stream, char* buf, long long length) {
    long long left = length - sendFromFile(stream, length);
    while (left > 0) {
        int piece = left > TRANS_BLOCK_SIZE ? TRANS_BLOCK_SIZE : static_cast<int>(left);
        long long got = readFully(stream->srcFd, buf, piece);
        if (got != piece) {
            int err = errno;
            writeLog(LOG_ERROR, "rcPartialDataPut: toPut %lld, bytesRead %d", left, static_cast<int>(got));
            return SYS_COPY_LEN_ERR - (got < 0 || err >= 1000 ? 0 : err);
        }
        long long wrote = sockWriteAll(stream->destFd, buf, piece);
        if (wrote != piece) {
            writeLog(LOG_ERROR, "rcPartialDataPut: toWrite %d, bytesWritten %d, errno = %d", piece,
                     static_cast<int>(wrote), errno);
            return SYS_COPY_LEN_ERR;
        }
        left -= piece;
    }
    return 0;
}

// Waits for the piece of `len` bytes being written; 0 or SYS_COPY_LEN_ERR.
int finishPiece(SideThread& writer, int len) {
    long long wrote = writer.finish();
    if (len == 0 || wrote == len) return 0;
    writeLog(LOG_ERROR, "rcPartialDataGet: toWrite %d, bytesWritten %d", len, static_cast<int>(wrote));
    return SYS_COPY_LEN_ERR;
}

// Moves one get run of length bytes from the portal socket to the local
// file, each piece written on the writer's thread while the next arrives in
// the other buffer. All written when it returns: 0 or a negative status.
int getRun(TransferStream* stream, char* bufs[2], SideThread& writer, long long length) {
    long long left = length;
    int writing = 0;
    for (int current = 0; left > 0; current ^= 1) {
        int piece = left > TRANS_BLOCK_SIZE ? TRANS_BLOCK_SIZE : static_cast<int>(left);
        long long got = sockReadAll(stream->srcFd, bufs[current], piece);
        int err = errno;
        int status = finishPiece(writer, writing);
        if (status < 0) return status;
        writing = 0;
        if (got != piece) {
            writeLog(LOG_ERROR, "rcPartialDataGet: toGet %lld, bytesRead %d", left, static_cast<int>(got));
            return SYS_COPY_LEN_ERR - (got < 0 || err >= 1000 ? 0 : err);
        }
        int localFd = stream->destFd;
        char* data = bufs[current];
        writer.start([localFd, data, piece] { return writeFully(localFd, data, piece); });
        writing = piece;
        left -= piece;
    }
    return finishPiece(writer, writing);
}

// Moves one get run of length bytes from the portal socket into a regular
// local file through the kernel pipe of splice. 0 or a negative status.
int spliceRun(TransferStream* stream, SocketSplice& splice, long long length) {
    long long received = 0, written = 0;
    if (splice.move(stream->srcFd, length, &received, &written) == 0) return 0;
    int err = errno;
    if (written < received) {
        writeLog(LOG_ERROR, "rcPartialDataGet: toWrite %d, bytesWritten %d", static_cast<int>(received),
                 static_cast<int>(written));
        return SYS_COPY_LEN_ERR;
    }
    writeLog(LOG_ERROR, "rcPartialDataGet: toGet %lld, bytesRead %d", length, static_cast<int>(received));
    return SYS_COPY_LEN_ERR - (err <= 0 || err >= 1000 ? 0 : err);
}

std::atomic<int> startTimeoutSeconds{DEFAULT_PORTAL_START_TIMEOUT_SECONDS};

// Waits for the first bytes of the portal: a server that took the stream
// sends its first header at once, so silence means that the server gave the
// transfer up or that another connection holds its place.
int awaitFirstBytes(int sock, const char* caller) {
    const int seconds = startTimeoutSeconds;
    pollfd watch{sock, POLLIN, 0};
    int ready;
    do {
        ready = poll(&watch, 1, seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) return 0;
    writeLog(LOG_ERROR, "%s: the portal sent nothing within %d s of the connect: the server gave the transfer up",
             caller, seconds);
    return USER_SOCK_CONNECT_TIMEDOUT;
}

int runStream(TransferStream* stream, Direction dir) {
    bool put = dir == Direction::Put;
    if (stream == nullptr) {
        writeLog(LOG_ERROR, put ? "rcPartialDataPut: NULL input" : "rcPartialDataGet: NULL input");
        return USER__NULL_INPUT_ERR;
    }
    // A put needs a buffer only where the kernel cannot send from the file;
    // a get that cannot splice fills one buffer while the other is written.
    std::unique_ptr<char, FreeDeleter> bufs[2] = {
        std::unique_ptr<char, FreeDeleter>(static_cast<char*>(allocLargeBlock(TRANS_BLOCK_SIZE))),
        std::unique_ptr<char, FreeDeleter>(put ? nullptr : static_cast<char*>(allocLargeBlock(TRANS_BLOCK_SIZE)))};
    if (!bufs[0] || (!put && !bufs[1])) return stream->status = SYS_MALLOC_ERR;
    char* pieceBufs[2] = {bufs[0].get(), bufs[1].get()};
    stream->bytesMoved = 0;
    if (getProgressHook() != nullptr) stream->conn->progressState.phase = 1;
    int localFd = put ? stream->srcFd : stream->destFd;
    int portalSock = put ? stream->destFd : stream->srcFd;
    long long fileOffset = 0;
    // A get into a regular file goes through a kernel pipe; else each piece
    // is written on a second thread while the next arrives.
    std::optional<SocketSplice> splice;
    std::optional<SideThread> writer;
    if (!put) splice.emplace(localFd);
    if (!put && !splice->usable()) writer.emplace();
    const char* caller = put ? "rcPartialDataPut" : "rcPartialDataGet";
    if (stream->status >= 0) stream->status = awaitFirstBytes(portalSock, caller);
    while (stream->status >= 0) {
        if (transferCancelRequested()) {
            writeLog(LOG_NOTICE, "%s: transfer cancelled", put ? "rcPartialDataPut" : "rcPartialDataGet");
            stream->status = USER_TRANSFER_CANCELLED;
            break;
        }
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
        if (put)
            status = putRun(stream, pieceBufs[0], header.length);
        else if (writer)
            status = getRun(stream, pieceBufs, *writer, header.length);
        else
            status = spliceRun(stream, *splice, header.length);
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

// The portal's stream, connected within the start time-out; a connect that
// does not come through says so.
int connectPortal(const PortList& port, const char* caller) {
    const int seconds = std::max(1, startTimeoutSeconds / MAX_CONN_RETRY_CNT);  // for each attempt
    ConnectTimeoutCap cap(seconds);
    int sock = connectToRhostPortal(port.hostAddr, port.portNum, port.cookie, port.windowSize);
    if (sock == USER_SOCK_CONNECT_TIMEDOUT)
        writeLog(LOG_ERROR, "%s: the portal at %s:%d did not answer %d connects of %d s", caller, port.hostAddr,
                 port.portNum, MAX_CONN_RETRY_CNT, seconds);
    return sock;
}

// Opens and closes each offered connection so that the server does not wait.
int refuseStreams(const PortalOprOut* out, const char* caller) {
    const PortList& port = out->portList;
    for (int i = 0; i < out->numThreads; ++i) {
        int sock = connectPortal(port, caller);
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

void setPortalStartTimeout(int seconds) { startTimeoutSeconds = seconds < 1 ? 1 : seconds; }

int rcPartialDataPut(TransferStream* stream) { return runStream(stream, Direction::Put); }
int rcPartialDataGet(TransferStream* stream) { return runStream(stream, Direction::Get); }

int putFileToPortal(ClientConn* conn, const PortalOprOut* portalOprOut, const char* localPath, long long dataSize) {
    if (portalOprOut == nullptr || portalOprOut->numThreads <= 0) {
        writeLog(LOG_ERROR, "putFileToPortal: invalid portalOprOut");
        return SYS_INVALID_PORTAL_OPR;
    }
    if (portalOprOut->numThreads > 1) return refuseStreams(portalOprOut, "putFileToPortal");
    int sock = connectPortal(portalOprOut->portList, "putFileToPortal");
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
    int sock = connectPortal(portalOprOut->portList, "getFileFromPortal");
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
