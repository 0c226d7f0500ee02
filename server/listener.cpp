/*
 * Runs the server from start to orderly stop. It prepares catalogue, secrets and vaults, opens the
 * socket and then gives each accepted connection its own thread with a session. The listener
 * thread alone owns the connection list and closes the descriptors; a session thread reports its
 * end through an atomic flag. A stop signal travels through a pipe into the poll loop, after which
 * sessions are asked to leave, given a short time and finally cut off.
 */
#include "server/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error_codes.h"
#include "core/log.h"
#include "server/catalogue.h"
#include "server/config.h"
#include "server/data_store.h"
#include "server/dispatch.h"
#include "server/scheduler.h"
#include "server/scrub.h"
#include "server/secret_store.h"
#include "server/session.h"

namespace {

constexpr size_t kMaxConnections = 512;  // one thread each

int stopPipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions, and write is one. The byte is not read
// back, so the pipe stays readable and the stop request cannot be missed between two polls.
void onStopSignal(int) {
    const char byte = 1;
    ssize_t ignored = ::write(stopPipe[1], &byte, 1);
    (void)ignored;
}

struct Connection {
    int fd;
    std::thread thread;
    // Set by the session thread as its last act and read by the listener, hence atomic.
    std::atomic<bool> done{false};
};

// Returns a listening descriptor or a negative status, so callers test only the sign. With port 0
// the system picks a free port, and boundPort reports which one.
int openListenSocket(const std::string& address, int port, std::string& error, std::string& boundAddr,
                     int& boundPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return SYS_SOCK_BIND_ERR;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return SYS_SOCK_OPEN_ERR - errno;
    }
    // Allows binding again soon after a restart, while old connections on the port are still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        // Computed before close, which may change errno.
        int status = SYS_SOCK_BIND_ERR - errno;
        ::close(fd);
        return status;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    boundAddr = text;
    boundPort = ntohs(addr.sin_port);
    return fd;
}

void reapFinished(std::list<std::unique_ptr<Connection>>& connections) {
    for (auto it = connections.begin(); it != connections.end();) {
        // Join comes before close: while the thread runs, its descriptor number must not be
        // released, or a new connection could receive the same number.
        if ((*it)->done) {
            (*it)->thread.join();
            ::close((*it)->fd);
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

int runServer(const ServerConfig& config, const std::string& listenAddress, int port, std::string& error) {
    ::signal(SIGPIPE, SIG_IGN);
    // The pipe has to exist before the handlers are installed, because onStopSignal writes to it.
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return SYS_SOCK_OPEN_ERR;
    }
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    Catalogue catalogue(config.cataloguePath());
    try {
        // Opens the catalogue now, so that a failure ends the start instead of showing up in the
        // first session.
        catalogue.db();
    } catch (const CatalogueError& e) {
        error = std::string("cannot open the catalogue: ") + e.what();
        return e.status;
    }
    SecretStore secrets;
    int keyStatus = SecretStore::load(config.keyPath(), secrets, error);
    if (keyStatus < 0) return keyStatus;
    Dispatcher dispatcher;
    // Both cleanups run before the socket listens. No session can be uploading then, so a file
    // still waiting for its catalogue row is not mistaken for a leftover.
    removeAbandonedWrites(catalogue.db());  // uploads cut short by an abrupt stop
    ScrubReport scrubbed;
    scrubVaults(catalogue.db(), config, scrubbed);  // files no catalogue row names
    RuleScheduler scheduler(config, catalogue);  // delayed rules
    std::string boundAddr;
    int boundPort = 0;
    int listenFd = openListenSocket(listenAddress, port, error, boundAddr, boundPort);
    if (listenFd < 0) return listenFd;
    std::printf("nimbo-server listening on %s:%d\n", boundAddr.c_str(), boundPort);
    std::fflush(stdout);

    std::list<std::unique_ptr<Connection>> connections;
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // The one-second limit lets finished threads be joined even when no new connection
        // arrives.
        int n = ::poll(fds, 2, 1000);
        reapFinished(connections);
        // After an interrupted poll both revents are still 0, so the loop simply goes round, and
        // the next poll sees the stop byte.
        if (n < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors the pending connection stays readable: wait
            // for sessions to end instead of spinning on it.
            if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // Checked after accept, so a refused peer sees its connection closed instead of waiting in
        // the backlog.
        if (connections.size() >= kMaxConnections) {
            writeLog(LOG_NOTICE, "nimbo-server: %zu connections open, refusing one more", connections.size());
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_unique<Connection>();
        conn->fd = fd;
        // The list holds unique_ptrs, so this address stays valid when conn is moved. The object
        // is freed only after its thread has been joined.
        Connection* raw = conn.get();
        conn->thread = std::thread([raw, &config, &catalogue, &dispatcher, &secrets]() {
            {
                // The inner block destroys the session before the socket is shut down and done is
                // set.
                Session session(raw->fd, config, catalogue, dispatcher, secrets);
                session.run();
            }
            ::shutdown(raw->fd, SHUT_RDWR);  // the peer sees the end now; the listener closes the fd
            raw->done = true;
        });
        connections.push_back(std::move(conn));
    }
    ::close(listenFd);
    // Idle sessions wait in a read: ending the read side lets them leave,
    // while a request being served can still send its reply.
    for (auto& c : connections)
        if (!c->done) ::shutdown(c->fd, SHUT_RD);
    // Sessions get up to three seconds to finish, checked every 20 ms; the loop ends early once
    // all are gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        reapFinished(connections);
        if (connections.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Ends both directions for those still open, so that blocked reads and writes return and the
    // joins below can complete.
    for (auto& c : connections) ::shutdown(c->fd, SHUT_RDWR);
    for (auto& c : connections) {
        // The threads use catalogue, dispatcher and secrets by reference, so all must have ended
        // before this function returns and destroys them.
        c->thread.join();
        ::close(c->fd);
    }
    writeLog(LOG_NOTICE, "nimbo-server stopped");
    return 0;
}
