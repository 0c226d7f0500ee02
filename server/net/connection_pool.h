#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "server/request/session.h"

// The connections of a server, one thread each. Connections that have not
// logged in share a smaller pool: when it is full, the oldest of them is
// dropped to make room, so idle strangers never keep a client out. When
// every place is taken by logged-in clients, the newest connection of the
// account that holds the most (two or more) makes room. A connection must
// send its startup within the startup timeout and log in within the login
// timeout, both counted from its connect. Used by the listener's thread only.
class ConnectionPool {
public:
    struct Limits {
        std::size_t total = 512;
        std::size_t strangers = 64;
        std::chrono::seconds startupTimeout{5};
        std::chrono::seconds loginTimeout{30};  // 0: no limit
    };
    // Serves one connection on its thread, telling the pool how far it came.
    using Serve = std::function<void(int fd, ConnectionState& state)>;

    ConnectionPool(const Limits& limits, Serve serve);
    ~ConnectionPool();  // ends whatever still runs
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Serves an accepted socket, or closes it when no place can be made.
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
        ConnectionState state;
        std::atomic<bool> done{false};
        bool dropped = false;
        std::thread thread;
    };
    // Whether a newcomer needs room, and the connection that makes it (null
    // when none may go).
    struct Room {
        bool full = false;
        std::size_t live = 0;
        Connection* drop = nullptr;
    };
    void reapFinished();
    Room findRoom();
    void drop(Connection& c, const char* why);

    Limits limits_;
    Serve serve_;
    std::list<std::unique_ptr<Connection>> connections_;  // oldest first
};
