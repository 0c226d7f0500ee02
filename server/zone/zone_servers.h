#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Db;

// The running servers of a zone, kept in the catalogue so that a server can
// reach the one that holds a resource's vault. A server enters its row when
// it starts listening, renews its heartbeat while it runs and removes the row
// when it stops. A row whose heartbeat is older than the expiry belongs to a
// server that is gone: it is never dialled, and the next heartbeat of any
// server removes it. A server that starts on the address and port of such a
// row takes it over.
struct ZoneServer {
    std::string host;     // the server's host name (its "host" setting)
    std::string address;  // where it listens
    int port = 0;
    std::int64_t started = 0;
    std::int64_t heartbeat = 0;  // when it last said that it runs
};

// Enters the server's row, or renews its heartbeat, as of now.
void enterZoneServer(Db& db, const ZoneServer& server, std::int64_t now);
// 1 when the row was there, else 0.
int leaveZoneServer(Db& db, const std::string& address, int port);
// Removes the rows not renewed within expirySeconds of now.
void dropExpiredZoneServers(Db& db, std::int64_t now, int expirySeconds);

// The live servers entered for a host, the most recently started first.
std::vector<ZoneServer> zoneServersOf(Db& db, const std::string& host, std::int64_t now, int expirySeconds);
// Every row, by host, address and port.
std::vector<ZoneServer> allZoneServers(Db& db);
