#include "server/zone/zone_heartbeat.h"

#include <chrono>

#include "core/log.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"

ZoneHeartbeat::ZoneHeartbeat(const ServerConfig& config, Catalogue& catalogue, ZoneServer self)
    : config_(config), catalogue_(catalogue), self_(std::move(self)) {
    beat();  // the row is there before the server says that it listens
    thread_ = std::thread([this] { loop(); });
}

ZoneHeartbeat::~ZoneHeartbeat() { leave(); }

void ZoneHeartbeat::leave() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// Other servers of the zone reach this one's resources through its row; a
// server that cannot enter it still serves its own clients.
void ZoneHeartbeat::beat() {
    try {
        const std::int64_t now = catalogueNow();
        Db& db = catalogue_.db();
        enterZoneServer(db, self_, now);
        dropExpiredZoneServers(db, now, config_.serverExpirySeconds);
    } catch (const CatalogueError& e) {
        writeLog(LOG_ERROR, "cannot renew this server's entry in the zone's list of servers: %s", e.what());
    }
}

// On the beats' own connection, which a failed statement marks as broken:
// the second try then makes a new one (a catalogue that restarted since).
void ZoneHeartbeat::removeRow() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            leaveZoneServer(catalogue_.db(), self_.address, self_.port);
            return;
        } catch (const CatalogueError& e) {
            if (attempt == 1)
                writeLog(LOG_ERROR, "cannot remove this server from the zone's list of servers: %s", e.what());
        }
    }
}

void ZoneHeartbeat::loop() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!wake_.wait_for(hold, std::chrono::seconds(config_.serverHeartbeatSeconds), [this] { return stopping_; })) {
        hold.unlock();
        beat();
        hold.lock();
    }
    hold.unlock();
    removeRow();
}
