#pragma once

#include <cstdint>
#include <string>

class Db;
struct ServerConfig;

// The administration of the zone's list of servers (`admin ROOT servers`,
// `admin ROOT rmserver ADDRESS:PORT`).

// One line per row into out: host, ADDRESS:PORT, when it started (UTC), the
// seconds since its last heartbeat, and "live", or "gone" once its heartbeat
// expired. 0, or a negative status with error.
int listZoneServers(Db& db, const ServerConfig& config, std::int64_t now, std::string& out, std::string& error);

// Removes a row (of a server that is gone; a running one enters its row
// again at its next heartbeat). 0, or a negative status with error.
int removeZoneServer(Db& db, const std::string& addressAndPort, std::string& error);
