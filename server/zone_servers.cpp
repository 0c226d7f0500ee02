/*
 * Keeps the running servers in a catalogue table, one row for each address and port. That pair is
 * the primary key, so entering a server again replaces its row instead of adding a second. No age
 * is checked when the rows are read.
 */
#include "server/zone_servers.h"

#include "server/catalogue.h"

void createZoneServersTable(Db& db) {
    db.execSchema(
        "CREATE TABLE IF NOT EXISTS zone_servers(host TEXT NOT NULL, address TEXT NOT NULL, port INTEGER NOT NULL, "
        "started INTEGER NOT NULL, PRIMARY KEY(address, port))");
}

void enterZoneServer(Db& db, const ZoneServer& server) {
    Transaction tx(db, {});
    db.prepare("INSERT OR REPLACE INTO zone_servers(host, address, port, started) VALUES(?, ?, ?, ?)")
        .bindAll(server.host, server.address, server.port, server.started)
        .run();
    tx.commit();
}

// Removing a row that is not there is no error and is not reported.
void leaveZoneServer(Db& db, const std::string& address, int port) {
    Transaction tx(db, {});
    db.prepare("DELETE FROM zone_servers WHERE address = ? AND port = ?").bindAll(address, port).run();
    tx.commit();
}

std::vector<ZoneServer> zoneServersOf(Db& db, const std::string& host) {
    std::vector<ZoneServer> servers;
    auto s = db.prepare(
        "SELECT host, address, port, started FROM zone_servers WHERE host = ? ORDER BY started DESC, address, port");
    s.bindAll(host);
    while (s.step()) servers.push_back({s.text(0), s.text(1), static_cast<int>(s.int64(2)), s.int64(3)});
    return servers;
}
