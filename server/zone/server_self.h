#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "server/zone/zone_servers.h"

// This server as the other servers of the zone know it: its row in the list
// of the zone's servers, and the nonces of the server logins it has under way
// in either direction. A nonce of its own that comes back to it was relayed
// by someone between two of its connections, and the login is refused.
class ServerSelf {
public:
    explicit ServerSelf(ZoneServer row) : row_(std::move(row)) {}
    ServerSelf(const ServerSelf&) = delete;
    ServerSelf& operator=(const ServerSelf&) = delete;

    const ZoneServer& row() const { return row_; }

    // A nonce counts as this server's while its hold lives.
    class NonceHold {
    public:
        NonceHold(ServerSelf& self, std::string nonce);
        ~NonceHold();
        NonceHold(const NonceHold&) = delete;
        NonceHold& operator=(const NonceHold&) = delete;

    private:
        ServerSelf& self_;
        std::string nonce_;
    };
    std::shared_ptr<NonceHold> hold(const std::string& nonce) { return std::make_shared<NonceHold>(*this, nonce); }
    bool madeHere(const std::string& nonce) const;

private:
    const ZoneServer row_;
    mutable std::mutex lock_;
    std::multiset<std::string> nonces_;
};
