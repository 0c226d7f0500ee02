/*
 * Moves a byte range between a client and this host over several TCP streams at once. The order of
 * calls is open(), fillPortList() for what the client must know, acceptStreams(), then receive()
 * or sendFile(), and close(). Both transfers go through moveRuns(), which frames the data with
 * headers, and runStreams(), which gives each stream its own thread and its own part of the range.
 * receive() puts a SinkPipeline in between, so that the network is read while the sink still works
 * on an earlier piece. cancel() may come from another thread: it shuts sockets down under fdLock_
 * but leaves closing them to close().
 */
#include "server/data/portal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/error_codes.h"
#include "core/large_block.h"
#include "core/log.h"
#include "core/msg.h"
#include "core/records.h"

namespace {

constexpr int STREAM_IO_TIMEOUT_SEC = 30;
// Both the size of a SinkPipeline buffer and the longest piece moveRuns() asks for; a piece is
// read whole into one buffer, so it must never be the larger of the two.
constexpr int PIECE_LEN = 4 * 1024 * 1024;
// A client sends its cookie as soon as it connects.
constexpr int COOKIE_WAIT_MS = 5000;

// The lowest byte goes last: 0x0102 ends with out[6] = 1 and out[7] = 2. Shifting an unsigned copy
// keeps the bit pattern of a negative value.
void putBigEndian64(char* out, int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    for (int i = 7; i >= 0; i--) {
        out[i] = static_cast<char>(v & 0xff);
        v >>= 8;
    }
}

int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    // Rounding up turns a remaining 0.3 ms into 1, not into an early timeout. The floor of 0
    // matters because poll() takes a negative timeout as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The 4-byte cookie a stream starts with, if it comes within waitMs.
int readCookie(int sock, int waitMs, int& cookie) {
    // One deadline covers all four bytes, so a peer that sends them one by one gains no extra
    // time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    unsigned char bytes[4];
    size_t got = 0;
    while (got < sizeof bytes) {
        pollfd pfd{sock, POLLIN, 0};
        const int left = millisecondsLeft(deadline);
        if (left <= 0 || ::poll(&pfd, 1, left) <= 0) return SYS_PORT_COOKIE_ERR;
        // MSG_DONTWAIT keeps recv() from blocking for the socket's own, longer timeout if poll()
        // woke without data to read.
        const ssize_t n = ::recv(sock, bytes + got, sizeof bytes - got, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return SYS_PORT_COOKIE_ERR;
        got += static_cast<size_t>(n);
    }
    uint32_t net;
    std::memcpy(&net, bytes, sizeof net);
    cookie = static_cast<int>(ntohl(net));
    return 0;
}

void setStreamOptions(int sock) {
    // Limits how long a blocking read or write waits on a stalled peer, so that a stream's thread
    // is not held forever.
    timeval tv{STREAM_IO_TIMEOUT_SEC, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int sendHeader(int sock, int oprType, int64_t offset, int64_t length) {
    char header[TRANSFER_HEADER_LEN];
    encodeTransferHeader(header, oprType, 0, offset, length);
    if (sockWriteAll(sock, header, TRANSFER_HEADER_LEN) != TRANSFER_HEADER_LEN)
        return SYS_HEADER_WRITE_LEN_ERR - (errno > 0 && errno < 1000 ? errno : 0);
    return 0;
}

// Hands filled pieces to a sink running on a thread of its own, in the order
// they were put, with a fixed set of piece buffers.
class SinkPipeline {
public:
    // No lock is needed here, as the worker does not run yet. If a buffer or the thread cannot be
    // had, failure_ is set, take() returns null at once and finish() reports the failure. The sink
    // is kept by reference and must outlive the pipeline.
    SinkPipeline(const Portal::Sink& sink, int buffers) : sink_(sink), store_(static_cast<size_t>(buffers)) {
        for (auto& buf : store_) {
            buf.reset(static_cast<char*>(allocLargeBlock(PIECE_LEN)));
            if (buf)
                free_.push_back(buf.get());
            else
                failure_ = SYS_MALLOC_ERR;
        }
        if (failure_ < 0) return;
        try {
            worker_ = std::thread([this] { drain(); });
        } catch (const std::system_error&) {
            failure_ = SYS_MALLOC_ERR;  // no thread to be had
        }
    }
    ~SinkPipeline() { finish(); }

    // A buffer to fill, or null once the sink failed.
    char* take() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return failure_ < 0 || !free_.empty(); });
        if (failure_ < 0) return nullptr;
        char* buf = free_.back();
        free_.pop_back();
        return buf;
    }
    void giveBack(char* buf) {
        std::lock_guard<std::mutex> hold(lock_);
        free_.push_back(buf);
        changed_.notify_all();
    }
    void put(char* buf, int len, int64_t offset) {
        std::lock_guard<std::mutex> hold(lock_);
        filled_.push_back({buf, len, offset});
        changed_.notify_all();
    }
    int failure() {
        std::lock_guard<std::mutex> hold(lock_);
        return failure_;
    }
    // Waits until every piece put went to the sink: 0 or the sink's failure.
    int finish() {
        // A second call finds nothing to join, so the destructor may follow an explicit finish().
        // After the join, or when no worker ever started, failure_ can be read without the lock.
        if (worker_.joinable()) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                closing_ = true;
                changed_.notify_all();
            }
            worker_.join();
        }
        return failure_;
    }

private:
    struct Piece {
        char* buf;
        int len;
        int64_t offset;
    };
    void drain() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [this] { return closing_ || !filled_.empty(); });
            // Reached with an empty queue only when closing, so pieces put before finish() are
            // still worked off.
            if (filled_.empty()) return;
            Piece piece = filled_.front();
            filled_.pop_front();
            int status = failure_;
            // The lock is released around the sink, so streams can take and put buffers meanwhile.
            // After a failure the sink is not called again; queued pieces just go back to the free
            // list.
            if (status == 0) {
                hold.unlock();
                status = sink_(piece.buf, piece.len, piece.offset);
                hold.lock();
            }
            if (status < 0 && failure_ == 0) failure_ = status;
            free_.push_back(piece.buf);
            changed_.notify_all();
        }
    }

    const Portal::Sink& sink_;
    struct FreeDeleter {
        void operator()(char* p) const { std::free(p); }
    };
    std::vector<std::unique_ptr<char, FreeDeleter>> store_;
    std::vector<char*> free_;
    std::deque<Piece> filled_;
    std::mutex lock_;
    std::condition_variable changed_;
    int failure_ = 0;
    bool closing_ = false;
    std::thread worker_;
};

}  // namespace

void encodeTransferHeader(char out[TRANSFER_HEADER_LEN], int oprType, int flags, int64_t offset, int64_t length) {
    uint32_t opr = htonl(static_cast<uint32_t>(oprType));
    uint32_t fl = htonl(static_cast<uint32_t>(flags));
    std::memcpy(out, &opr, 4);
    std::memcpy(out + 4, &fl, 4);
    putBigEndian64(out + 8, offset);
    putBigEndian64(out + 16, length);
}

Portal::~Portal() { close(); }

int Portal::open(int numStreams, uint32_t address) {
    close();
    address_ = address;
    cancelled_ = false;
    accepted_ = false;
    numStreams_ = numStreams < 1 ? 1 : numStreams;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return SYS_SOCK_OPEN_ERR - errno;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = address;
    // Port 0 lets the kernel pick a free port, which getsockname() then reads back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, numStreams_) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Taken before close(), which may change errno.
        int status = SYS_SOCK_BIND_ERR - errno;
        close();
        return status;
    }
    port_ = ntohs(addr.sin_port);
    unsigned char rnd[4];
    if (RAND_bytes(rnd, sizeof rnd) != 1) {
        close();
        return SYS_PORT_COOKIE_ERR;
    }
    std::memcpy(&cookie_, rnd, sizeof cookie_);
    return 0;
}

void Portal::fillPortList(PortList& out) const {
    std::memset(&out, 0, sizeof out);
    out.portNum = port_;
    out.cookie = cookie_;
    out.windowSize = PORTAL_WINDOW_SIZE;
    in_addr addr{address_};
    ::inet_ntop(AF_INET, &addr, out.hostAddr, sizeof out.hostAddr);
}

int Portal::acceptStreams(int timeoutMs) {
    if (listenFd_ < 0) return SYS_INVALID_PORTAL_OPR;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (static_cast<int>(socks_.size()) < numStreams_) {
        if (cancelled_) return SYS_SOCK_ACCEPT_ERR;
        const int left = millisecondsLeft(deadline);
        if (left <= 0) {
            writeLog(LOG_NOTICE, "portal: no stream connected on port %d in time", port_);
            return SYS_SOCK_ACCEPT_ERR;
        }
        pollfd pfd{listenFd_, POLLIN, 0};
        // A timeout or an interrupted poll() goes back to the top, where the deadline and
        // cancelled_ are checked again.
        if (::poll(&pfd, 1, left) <= 0) continue;
        int sock = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) continue;
        setStreamOptions(sock);
        {
            std::lock_guard<std::mutex> hold(fdLock_);
            socks_.push_back(sock);  // from here on cancel() reaches it, also while the cookie is awaited
            // cancel() sets its flag before it takes the lock. So either it finds this socket in
            // the list, or the flag is seen here; the socket stays in socks_ for close().
            if (cancelled_) return SYS_SOCK_ACCEPT_ERR;
        }
        int cookie = 0;
        if (readCookie(sock, std::min(left, COOKIE_WAIT_MS), cookie) != 0 || cookie != cookie_) {
            // Someone else's connection: it alone is closed, and the portal
            // waits on for the client's own until its deadline.
            writeLog(LOG_NOTICE, "portal: a stream on port %d sent a wrong cookie or none; closed", port_);
            // Removal and close share one lock, so cancel() cannot shut down a descriptor number
            // that has been reused. The last entry is this socket, since streams are accepted one
            // at a time.
            std::lock_guard<std::mutex> hold(fdLock_);
            socks_.pop_back();
            ::close(sock);
        }
    }
    std::lock_guard<std::mutex> hold(fdLock_);
    ::close(listenFd_);
    // With the listener gone, another acceptStreams() is refused until open() is called again.
    listenFd_ = -1;
    accepted_ = true;
    return 0;
}

int Portal::runStreams(int64_t total, const StreamFn& stream) {
    int n = static_cast<int>(socks_.size());
    if (n != numStreams_ || n == 0) return SYS_INVALID_PORTAL_OPR;
    // Rounded up, so the shares cover the total: 10 bytes over 4 streams give 3, 3, 3 and 1. With
    // 5 bytes the share is 2 and the last stream gets the empty range [5, 5).
    int64_t share = (total + n - 1) / n;
    std::vector<int> statuses(n, 0);
    std::vector<std::thread> helpers;
    try {
        for (int i = 1; i < n; i++) {
            int64_t begin = std::min(total, share * i), end = std::min(total, share * (i + 1));
            helpers.emplace_back([&, i, begin, end] { statuses[i] = stream(socks_[i], begin, end); });
        }
    } catch (const std::system_error& e) {
        writeLog(LOG_ERROR, "portal: no thread for another stream: %s", e.what());
        // Without this, the join below would wait for streams whose client may be waiting for the
        // missing one.
        cancel();  // the streams started fail at once
        statuses[0] = SYS_MALLOC_ERR;
    }
    // The calling thread serves stream 0 itself, so n streams need n - 1 helpers.
    if (statuses[0] == 0) statuses[0] = stream(socks_[0], 0, std::min(total, share));
    // The helpers use locals of this call and of its callers by reference, so they must end before
    // it returns, also on failure.
    for (auto& helper : helpers) helper.join();
    for (int status : statuses)
        if (status < 0) return status;
    return 0;
}

int Portal::moveRuns(int64_t total, int oprType, const PieceFn& piece) {
    return runStreams(total, [&](int sock, int64_t begin, int64_t end) -> int {
        // A range of 70 MiB becomes a run of 64 MiB in 16 pieces, then one of 6 MiB in pieces of 4
        // and 2 MiB. Offsets count from the start of the whole transfer, not of the stream's
        // share.
        for (int64_t run = begin; run < end; run += PORTAL_RUN_LEN) {
            int64_t runLen = std::min(PORTAL_RUN_LEN, end - run);
            int status = sendHeader(sock, oprType, run, runLen);
            if (status < 0) return status;
            for (int64_t done = 0; done < runLen;) {
                int len = static_cast<int>(std::min<int64_t>(PIECE_LEN, runLen - done));
                status = piece(sock, len, run + done);
                if (status < 0) return status;
                done += len;
            }
        }
        // Sent on an empty range too, so a stream without data still ends properly. A failed
        // stream returns earlier and sends none.
        return sendHeader(sock, DONE_OPR, end, 0);
    });
}

int Portal::receive(int64_t total, const Sink& sink, int oprType) {
    // Each stream fills at most one buffer at a time; the extra one can be with the sink while all
    // streams read.
    SinkPipeline pipeline(sink, numStreams_ + 1);
    int status = moveRuns(total, oprType, [&](int sock, int len, int64_t offset) {
        char* buf = pipeline.take();
        if (buf == nullptr) return pipeline.failure();
        if (sockReadAll(sock, buf, len) != len) {
            pipeline.giveBack(buf);
            return SYS_COPY_LEN_ERR;
        }
        pipeline.put(buf, len, offset);
        return 0;
    });
    // Waits for the pieces already queued even when a stream failed, since the sink may still be
    // using them. It also brings out a failure on the last pieces, after which no stream calls
    // take() again.
    int sinkStatus = pipeline.finish();
    return status < 0 ? status : sinkStatus;
}

int Portal::sendFile(int64_t total, int fd, int oprType) {
    return moveRuns(total, oprType, [&](int sock, int len, int64_t offset) {
        // sendfile() advances this local offset and leaves the file position of fd alone, so the
        // streams can share one descriptor.
        off_t at = static_cast<off_t>(offset);
        for (int left = len; left > 0;) {
            ssize_t n = ::sendfile(sock, fd, &at, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR) continue;
            // A disk read error gets a file status of its own; other failures count as a broken
            // copy.
            if (n < 0 && errno == EIO) return UNIX_FILE_READ_ERR - EIO;
            if (n <= 0) return SYS_COPY_LEN_ERR;  // the file ended early or the stream broke
            left -= static_cast<int>(n);
        }
        return 0;
    });
}

void Portal::cancel() {
    // Set before the shutdowns, so that acceptStreams() finds the flag when its poll() wakes.
    // Shutting down rather than closing keeps the descriptor numbers taken while other threads
    // still use them.
    cancelled_ = true;
    std::lock_guard<std::mutex> hold(fdLock_);
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    for (int sock : socks_) ::shutdown(sock, SHUT_RDWR);
}

// Can be repeated, as it leaves an empty list and no listener. No transfer may still be running,
// because its threads would go on using the closed numbers.
void Portal::close() {
    std::lock_guard<std::mutex> hold(fdLock_);
    for (int sock : socks_) ::close(sock);
    socks_.clear();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}
