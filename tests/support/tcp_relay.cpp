/*
 * Forwards TCP connections to a loopback port while holding each chunk of bytes back for a fixed
 * time. One thread accepts clients, and every connected pair of sockets gets two more threads, one
 * per direction, which share both sockets. The threads watch the read end of one stop pipe beside
 * their own socket; the destructor closes the write end to wake them all, then joins them.
 */
#include "support/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <stdexcept>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// Both directions of a connection hold the two sockets, so a descriptor is closed only when its
// last holder is gone, not while the other thread still uses its number.
std::shared_ptr<int> socketHolder(int fd) {
    return std::shared_ptr<int>(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
}

// Without this, Nagle's algorithm could add waits of its own to the set delay.
void noDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Waits for fd to be ready for events, or the relay to stop (false).
bool waitFor(int fd, short events, int stopFd, const timespec* timeout) {
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        int n = ::ppoll(fds, 2, timeout, nullptr);
        if (n < 0 && errno == EINTR) continue;
        return n >= 0 && fds[1].revents == 0;
    }
}

bool writeAll(int fd, const std::string& bytes, int stopFd) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The send does not block, so a peer that stops reading cannot keep the thread from
            // noticing the stop pipe.
            if (!waitFor(fd, POLLOUT, stopFd, nullptr)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// A due time 1.2 ms ahead gives {0, 1200000}; one already past gives zero, so ppoll returns at
// once instead of rejecting a negative time.
timespec until(Clock::time_point due) {
    const auto left = std::max(Clock::duration::zero(), due - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

TcpRelay::TcpRelay(const std::string& address, int targetPort, std::chrono::microseconds delay)
    : address_(address), targetPort_(targetPort), delay_(delay) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    socklen_t len = sizeof addr;
    int one = 1;
    if (listenFd_ < 0 || ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 256) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(stopFds_, O_CLOEXEC) != 0) {
        if (listenFd_ >= 0) ::close(listenFd_);
        throw std::runtime_error("the relay cannot listen on " + address);
    }
    // The port in addr was 0 at bind, so the system picked a free one, which getsockname wrote
    // back.
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpRelay::~TcpRelay() {
    ::close(stopFds_[1]);  // the read end turns readable
    // The acceptor is joined first because it adds to threads_, which must not change during the
    // loop below.
    acceptor_.join();
    for (std::thread& t : threads_) t.join();
    ::close(stopFds_[0]);
    ::close(listenFd_);
}

void TcpRelay::acceptLoop() {
    while (waitFor(listenFd_, POLLIN, stopFds_[0], nullptr)) {
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        auto near = socketHolder(client);
        int target = connectLoopback(targetPort_);
        // Dropping near closes the client's connection when the target cannot be reached.
        if (target < 0) continue;
        auto far = socketHolder(target);
        noDelay(client);
        noDelay(target);
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back([this, near, far] { pass(near, far); });
        threads_.emplace_back([this, near, far] { pass(far, near); });
    }
}

void TcpRelay::pass(const std::shared_ptr<int>& from, const std::shared_ptr<int>& to) {
    // Chunks wait here with the time they may leave. The delay is the same for all, so the front
    // is the earliest due.
    std::deque<std::pair<Clock::time_point, std::string>> held;
    bool reading = true;
    char buf[65536];
    while (reading || !held.empty()) {
        const timespec idle{0, 200000000};
        const timespec wait = held.empty() ? idle : until(held.front().first);
        // After end of input no read events are asked for, but the loop goes on until the held
        // chunks are sent; only then does the shutdown pass the end on.
        pollfd fds[2] = {{*from, static_cast<short>(reading ? POLLIN : 0), 0}, {stopFds_[0], POLLIN, 0}};
        int n = ::ppoll(fds, 2, &wait, nullptr);
        if ((n < 0 && errno != EINTR) || fds[1].revents != 0) break;
        if (reading && fds[0].revents != 0) {
            ssize_t got = ::read(*from, buf, sizeof buf);
            if (got > 0)
                held.emplace_back(Clock::now() + delay_, std::string(buf, static_cast<size_t>(got)));
            else if (got == 0 || errno != EINTR)
                reading = false;
        }
        while (!held.empty() && held.front().first <= Clock::now()) {
            if (!writeAll(*to, held.front().second, stopFds_[0])) return;
            held.pop_front();
        }
    }
    ::shutdown(*to, SHUT_WR);
}
