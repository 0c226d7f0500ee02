/*
 * Runs every accepted socket on its own thread and keeps the number of connections within the
 * limits. Dropping a connection only shuts its socket down: the session then ends by itself, its
 * thread sets done, and a later reapFinished joins the thread and closes the descriptor. Because
 * the close comes after the join, the descriptor number cannot be reused while the session still
 * works with it.
 */
#include "server/net/connection_pool.h"

#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log.h"
#include "server/base/peer_address.h"

ConnectionPool::ConnectionPool(const Limits& limits, Serve serve) : limits_(limits), serve_(std::move(serve)) {}

ConnectionPool::~ConnectionPool() { stopAll(std::chrono::milliseconds(0)); }

ConnectionPool::Room ConnectionPool::findRoom() {
    std::size_t live = 0, strangers = 0;
    Connection* oldestStranger = nullptr;
    std::map<std::string, std::vector<Connection*>> byAccount;
    for (auto& c : connections_) {
        // A dropped connection gives up its place at once, though its thread may still be winding
        // down, so for a moment more threads can exist than limits_.total.
        if (c->done || c->dropped) continue;
        ++live;
        if (c->state.stage != ConnectionStage::LoggedIn) {
            ++strangers;
            // admit appends at the end of the list, so the first stranger met is the oldest.
            if (oldestStranger == nullptr) oldestStranger = c.get();
        } else if (!c->state.account.empty()) {
            byAccount[c->state.account].push_back(c.get());
        }
    }
    Room room;
    room.full = live >= limits_.total || strangers >= limits_.strangers;
    if (!room.full) return room;
    room.live = live;
    room.drop = oldestStranger;
    const std::vector<Connection*>* heaviest = nullptr;
    // On a tie the account that sorts first in the map is kept as the heaviest.
    for (const auto& [account, held] : byAccount)
        if (heaviest == nullptr || held.size() > heaviest->size()) heaviest = &held;
    // With three connections for one account and one for another, the newest of the three goes. If
    // no account holds more than one, drop stays null and admit refuses the newcomer.
    if (room.drop == nullptr && heaviest != nullptr && heaviest->size() > 1) room.drop = heaviest->back();
    return room;
}

void ConnectionPool::admit(int fd) {
    reapFinished();
    const std::string peer = peerAddressOf(fd);
    const Room room = findRoom();
    if (room.full && room.drop == nullptr) {
        writeLog(LOG_NOTICE, "connection from %s refused: %zu clients logged in", peer.c_str(), room.live);
        ::close(fd);
        return;
    }
    if (room.full) drop(*room.drop, "to make room for a new connection");
    auto conn = std::make_unique<Connection>();
    conn->fd = fd;
    conn->peer = peer;
    conn->accepted = std::chrono::steady_clock::now();
    // The thread keeps this pointer; it stays valid when the unique_ptr moves into the list, since
    // the Connection itself does not move.
    Connection* raw = conn.get();
    try {
        conn->thread = std::thread([this, raw]() {
            serve_(raw->fd, raw->state);
            ::shutdown(raw->fd, SHUT_RDWR);  // the peer sees the end now; the pool closes the fd
            // Set last, so that the join in reapFinished has next to nothing left to wait for.
            raw->done = true;
        });
    } catch (const std::system_error& e) {
        // Out of threads (a task limit): this client is turned away, the
        // others are served on.
        writeLog(LOG_ERROR, "connection from %s refused: no thread for it: %s", peer.c_str(), e.what());
        ::close(fd);
        // The connection never reached the list, so nobody else would close its descriptor.
        return;
    }
    connections_.push_back(std::move(conn));
}

void ConnectionPool::sweep() {
    reapFinished();
    const auto now = std::chrono::steady_clock::now();
    for (auto& c : connections_) {
        if (c->done || c->dropped) continue;
        const ConnectionStage stage = c->state.stage;
        const auto age = now - c->accepted;
        // With limits of 5 and 30 seconds, a client still without startup goes at 5, and one that
        // sent it but has not logged in goes at 30.
        if (stage == ConnectionStage::Connected && age >= limits_.startupTimeout)
            drop(*c, "no startup in time");
        else if (stage != ConnectionStage::LoggedIn && limits_.loginTimeout.count() > 0 && age >= limits_.loginTimeout)
            drop(*c, "no login in time");
    }
}

void ConnectionPool::stopAll(std::chrono::milliseconds grace) {
    for (auto& c : connections_)
        if (!c->done) ::shutdown(c->fd, SHUT_RD);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        reapFinished();
        if (connections_.empty()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // All sockets are shut down before the first join, so the remaining sessions wind down side by
    // side and not one after another.
    for (auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
    for (auto& c : connections_) {
        c->thread.join();
        ::close(c->fd);
    }
    connections_.clear();
}

void ConnectionPool::reapFinished() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            ::close((*it)->fd);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void ConnectionPool::drop(Connection& c, const char* why) {
    if (c.state.stage == ConnectionStage::LoggedIn)
        writeLog(LOG_NOTICE, "connection from %s of %s dropped: %s", c.peer.c_str(), c.state.account.c_str(), why);
    else
        writeLog(LOG_NOTICE, "connection from %s dropped before its login: %s", c.peer.c_str(), why);
    // Keeps later sweeps and findRoom from choosing this connection again before it is reaped.
    c.dropped = true;
    ::shutdown(c.fd, SHUT_RDWR);  // its session's next read or wait ends
}
