/*
 * Starts the server, accepts connections until a stop signal arrives, and then shuts down in
 * order. Start-up opens the catalogue, loads the keys and cleans the vaults before the listening
 * socket exists, so a failure in the first two ends in a status before any client is let in. The
 * main loop polls the listening socket and a pipe written by the signal handler, sweeps the
 * connection pool on every turn and hands it the accepted sockets. Each connection's Session runs
 * on a pool thread and shares the objects that live on runServer's stack.
 */
#include "server/net/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "server/access/login_throttle.h"
#include "server/access/secret_store.h"
#include "server/access/user_sessions.h"
#include "server/api/handler_table.h"
#include "server/base/config.h"
#include "server/base/record_budget.h"
#include "server/base/thread_stack.h"
#include "server/catalogue/catalogue.h"
#include "server/net/connection_pool.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/rules/scheduler.h"
#include "server/vault/scrub.h"
#include "server/vault/vault_lease.h"
#include "server/zone/peer_link.h"
#include "server/zone/server_self.h"
#include "server/zone/zone_heartbeat.h"

namespace {

// Turns a signal into a readable descriptor, so the poll in runServer can wait for it together
// with new connections.
int stopPipe[2] = {-1, -1};

// A signal handler may only make async-signal-safe calls; write is one of them, logging or locking
// is not.
void onStopSignal(int) {
    const char byte = 1;
    ssize_t ignored = ::write(stopPipe[1], &byte, 1);
    (void)ignored;
}

// Returns the listening descriptor, or a negative status with error set. boundAddr and boundPort
// are filled only on success.
int openListenSocket(const std::string& address, int port, std::string& error, std::string& boundAddr, int& boundPort) {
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
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        // Taken before the close, which could overwrite errno.
        int status = SYS_SOCK_BIND_ERR - errno;
        ::close(fd);
        return status;
    }
    // Asks the kernel for the real address, because with port 0 it chose the port itself.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    boundAddr = text;
    boundPort = ntohs(addr.sin_port);
    return fd;
}

// The deadlines of connections that have not logged in: the startup comes
// within a few seconds of the connect, the login within loginTimeout.
ConnectionPool::Limits poolLimits(const ServerConfig& config) {
    ConnectionPool::Limits limits;
    limits.total = static_cast<std::size_t>(config.maxConnections);
    limits.loginTimeout = std::chrono::seconds(config.loginTimeoutSeconds);
    // A login limit of 3 seconds lowers the startup limit from 5 to 3. A login limit of 0 means
    // none, and must not pull the startup limit down to 0.
    if (limits.loginTimeout.count() > 0) limits.startupTimeout = std::min(limits.startupTimeout, limits.loginTimeout);
    return limits;
}

}  // namespace

int runServer(const ServerConfig& config, const std::string& listenAddress, int port, std::string& error) {
    ::signal(SIGPIPE, SIG_IGN);
    if (!useServerThreadStack(error)) return SYS_MALLOC_ERR;
    setConnectTimeout(PEER_CONNECT_TIMEOUT_SECONDS);  // links to the zone's other servers
    // The pipe has to exist before the handlers are installed, since they write to it.
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return SYS_SOCK_OPEN_ERR;
    }
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    Catalogue catalogue(config.cataloguePath(), config.catalogueLimits);
    try {
        // Opens the catalogue now, so that a failure becomes a start-up status and not an error in
        // some client's session.
        catalogue.db();
    } catch (const CatalogueError& e) {
        error = std::string("cannot open the catalogue: ") + e.what();
        return e.status;
    }
    SecretStore secrets;
    int keyStatus = SecretStore::load(config.keyPath(), secrets, error);
    if (keyStatus < 0) return keyStatus;
    Dispatcher dispatcher;
    registerAllHandlers(dispatcher);
    // Uploads cut short by an abrupt stop and files no catalogue row names,
    // in the vaults no other server of this host is using.
    VaultLeases leases;
    ScrubReport scrubbed;
    // Done before the socket listens, when no client of this server can have an upload under way.
    leases.cleanAtStart(catalogue.db(), config, scrubbed);
    RuleScheduler scheduler(config, catalogue);  // delayed rules
    std::string boundAddr;
    int boundPort = 0;
    int listenFd = openListenSocket(listenAddress, port, error, boundAddr, boundPort);
    if (listenFd < 0) return listenFd;
    // Other servers cannot connect to the wildcard address, so the configured host name stands in
    // for it.
    ServerSelf self({config.host, boundAddr == "0.0.0.0" ? config.host : boundAddr, boundPort, catalogueNow()});
    ZoneHeartbeat heartbeat(config, catalogue, self.row());
    std::printf("nimbo-server listening on %s:%d\n", boundAddr.c_str(), boundPort);
    // Without the flush, a parent process reading this line through a pipe could wait for it
    // indefinitely.
    std::fflush(stdout);

    LoginThrottle throttle;
    UserSessions users(static_cast<std::size_t>(config.sessionsPerUser));
    RecordBudget memory(static_cast<std::size_t>(config.recordMemoryTotalMiB) * 1024 * 1024);
    // The pool is declared after everything its sessions refer to. Locals are destroyed in reverse
    // order, so its destructor joins all session threads while those objects still exist.
    ConnectionPool pool(poolLimits(config), [&](int fd, ConnectionState& state) {
        Session session(fd, config, catalogue, dispatcher, secrets, {&state, &throttle, &users, &memory, &self});
        session.run();
    });
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // The one-second timeout lets the sweep enforce the deadlines even when no client
        // connects.
        int n = ::poll(fds, 2, 1000);
        pool.sweep();
        // A signal interrupts poll with EINTR; the loop goes round once more and then finds the
        // byte in the pipe.
        if (n < 0 && errno != EINTR) break;
        // Tested before the accept, so no new client is taken once a stop was asked for.
        if (fds[1].revents) break;
        if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors the pending connection stays readable: wait
            // for sessions to end instead of spinning on it.
            if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // Small replies go out at once and are not held back to be merged with later data.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // From here the pool owns the descriptor and closes it, also when it turns the client
        // away.
        pool.admit(fd);
    }
    ::close(listenFd);
    // Idle sessions wait in a read: ending the read side lets them leave,
    // while a request being served can still send its reply.
    pool.stopAll(std::chrono::seconds(3));
    // Comes after stopAll, when every session thread has been joined.
    heartbeat.leave();
    writeLog(LOG_NOTICE, "nimbo-server stopped");
    return 0;
}
