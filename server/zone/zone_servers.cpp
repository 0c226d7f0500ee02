/*
 * Keeps the zone's list of servers in the catalogue. Each change runs in a transaction of its own,
 * and the removal and the lookup by host use the same limit, now - expirySeconds, so a row is
 * either live or due for removal, never both.
 */
#include "server/zone/zone_servers.h"

#include "server/catalogue/db.h"

namespace {

std::vector<ZoneServer> rowsOf(Statement& s) {
    std::vector<ZoneServer> servers;
    while (s.step()) servers.push_back({s.text(0), s.text(1), static_cast<int>(s.int64(2)), s.int64(3), s.int64(4)});
    return servers;
}

}  // namespace

void enterZoneServer(Db& db, const ZoneServer& server, std::int64_t now) {
    Transaction tx(db, {});
    // The heartbeat stored is now; server.heartbeat is not used.
    db.prepare("INSERT OR REPLACE INTO zone_servers(host, address, port, started, heartbeat) VALUES(?, ?, ?, ?, ?)")
        .bindAll(server.host, server.address, server.port, server.started, now)
        .run();
    tx.commit();
}

int leaveZoneServer(Db& db, const std::string& address, int port) {
    Transaction tx(db, {});
    db.prepare("DELETE FROM zone_servers WHERE address = ? AND port = ?").bindAll(address, port).run();
    const int removed = db.changes();
    tx.commit();
    return removed;
}

void dropExpiredZoneServers(Db& db, std::int64_t now, int expirySeconds) {
    Transaction tx(db, {});
    // With now 1000 and an expiry of 60 the limit is 940: a heartbeat of 939 goes, one of 940
    // stays.
    db.prepare("DELETE FROM zone_servers WHERE heartbeat < ?").bindAll(now - expirySeconds).run();
    tx.commit();
}

std::vector<ZoneServer> zoneServersOf(Db& db, const std::string& host, std::int64_t now, int expirySeconds) {
    auto s = db.prepare(
        "SELECT host, address, port, started, heartbeat FROM zone_servers WHERE host = ? AND heartbeat >= ? "
        "ORDER BY started DESC, address, port");
    s.bindAll(host, now - expirySeconds);
    return rowsOf(s);
}

// Applies no expiry, so rows past it can be among the result.
std::vector<ZoneServer> allZoneServers(Db& db) {
    auto s =
        db.prepare("SELECT host, address, port, started, heartbeat FROM zone_servers ORDER BY host, address, port");
    return rowsOf(s);
}
