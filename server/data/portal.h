#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/transfer_header.h"

struct PortList;

inline constexpr int PORTAL_WINDOW_SIZE = 4 * 1024 * 1024;
inline constexpr int64_t PORTAL_RUN_LEN = 64LL * 1024 * 1024;

// The portal road of one transfer: a fresh listener the client
// connects to, a random cookie it must send first, then TransferHeader runs
// (offset, length) over each accepted stream, closed by a header whose
// oprType is PORTAL_OPR_DONE.
class Portal {
public:
    Portal() = default;
    Portal(const Portal&) = delete;
    Portal& operator=(const Portal&) = delete;
    ~Portal();

    // Binds a free port of the given IPv4 address (network order; the
    // address the client reached the server on) and draws the cookie.
    int open(int numStreams, uint32_t address);
    void fillPortList(PortList& out) const;
    int numStreams() const { return numStreams_; }

    // Accepts every stream within timeoutMs and checks its cookie; a
    // connection with a wrong cookie, or none within a few seconds, is
    // closed and the portal waits on for the right one.
    int acceptStreams(int timeoutMs);
    // True once every stream came with the right cookie.
    bool streamsAccepted() const { return accepted_; }

    // Moves the byte range [0, total) split evenly over the streams, one run
    // of at most PORTAL_RUN_LEN at a time. For a client put, `sink` receives
    // each piece with its offset, on a thread of its own and one piece at a
    // time, while the next piece comes in; it returns a negative status to
    // stop. For a get, the pieces go from the open file fd straight to the
    // streams.
    using Sink = std::function<int(const char* data, int len, int64_t offset)>;
    int receive(int64_t total, const Sink& sink, int oprType);
    int sendFile(int64_t total, int fd, int oprType);

    // Unblocks a transfer in progress on another thread (its accept or
    // stream I/O fails at once); close() still has to follow.
    void cancel();
    void close();

private:
    using StreamFn = std::function<int(int sock, int64_t begin, int64_t end)>;
    int runStreams(int64_t total, const StreamFn& stream);
    // Sends each stream's run headers and moves every piece of a run with
    // `piece`.
    using PieceFn = std::function<int(int sock, int len, int64_t offset)>;
    int moveRuns(int64_t total, int oprType, const PieceFn& piece);

    int listenFd_ = -1;
    uint32_t address_ = 0;
    int port_ = 0;
    int cookie_ = 0;
    int numStreams_ = 1;
    std::vector<int> socks_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> accepted_{false};
    std::mutex fdLock_;  // listenFd_ and socks_ against cancel()
};

// The 24-byte big-endian TransferHeader.
void encodeTransferHeader(char out[TRANSFER_HEADER_LEN], int oprType, int flags, int64_t offset, int64_t length);
