#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

// How far a connection has come; its session moves it on.
enum class ConnectionStage : int { Connected, StartedUp, LoggedIn };

// The connections of a server, one thread each. Connections that have not
// logged in share a smaller pool: when it is full, the oldest of them is
// dropped to make room, so idle strangers never keep a client out. A
// connection must send its startup within the startup timeout and log in
// within the login timeout, both counted from its connect. Used by the
// listener's thread only.
class ConnectionPool {
public:
    struct Limits {
        std::size_t total = 512;
        std::size_t strangers = 64;
        std::chrono::seconds startupTimeout{5};
        std::chrono::seconds loginTimeout{30};  // 0: no limit
    };
    // Serves one connection on its thread, moving stage on as it goes.
    using Serve = std::function<void(int fd, std::atomic<ConnectionStage>& stage)>;

    ConnectionPool(const Limits& limits, Serve serve);
    ~ConnectionPool();  // ends whatever still runs
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Serves an accepted socket, or closes it when logged-in clients hold
    // every place.
    void admit(int fd);
    // Closes finished connections and ends those past a deadline.
    void sweep();
    // Ends the read side of every connection so that idle ones leave, waits
    // up to grace for all to finish, then ends the rest.
    void stopAll(std::chrono::milliseconds grace);

private:
    struct Connection {
        int fd = -1;
        std::string peer;
        std::chrono::steady_clock::time_point accepted;
        std::atomic<ConnectionStage> stage{ConnectionStage::Connected};
        std::atomic<bool> done{false};
        bool dropped = false;
        std::thread thread;
    };
    void reapFinished();
    void drop(Connection& c, const char* why);

    Limits limits_;
    Serve serve_;
    std::list<std::unique_ptr<Connection>> connections_;  // oldest first
};
