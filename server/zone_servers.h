#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Db;

// The running servers of a zone, kept in the catalogue so that a server can
// reach the one that holds a resource's vault. A server enters its row when
// it starts listening and removes it when it stops; a row left by a server
// that died stays until a server takes its address and port again, and a
// connection to it simply fails.
struct ZoneServer {
    std::string host;     // the server's host name (its "host" setting)
    std::string address;  // where it listens
    int port = 0;
    std::int64_t started = 0;
};

// The zone_servers table, made when it is missing.
void createZoneServersTable(Db& db);

void enterZoneServer(Db& db, const ZoneServer& server);
void leaveZoneServer(Db& db, const std::string& address, int port);

// The servers entered for a host, the most recently started first.
std::vector<ZoneServer> zoneServersOf(Db& db, const std::string& host);
