#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Who a connection acts for, fixed at login. Requests run with the rights of
// the client user; the proxy user is the one who proved the password.
struct Identity {
    std::string proxyUser;
    std::string proxyZone;
    std::string clientUser;
    std::string clientZone;
    std::int64_t userId = 0;                 // catalogue id of the client user
    std::string userType;                    // "koltuser" or "koltadmin"
    std::vector<std::int64_t> principalIds;  // userId, its groups and the "public" group
    bool zoneServer = false;                 // another server of the zone, acting for clientUser
    bool isAdmin() const { return userType == "koltadmin"; }
};

class Db;
struct UserRow;

// The identity of a login: proxy proved it, requests run as client.
Identity identityOf(Db& db, const UserRow& proxy, const UserRow& client);
