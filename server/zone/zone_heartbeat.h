#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/zone/zone_servers.h"

class Catalogue;
struct ServerConfig;

// Keeps this server's row in the zone's list of servers: enters it before
// the constructor returns,
// renews its heartbeat every serverHeartbeat seconds on a thread of its own
// (entering it again when it went missing), and removes the rows of servers
// whose heartbeat expired. A catalogue that does not answer is asked again
// at the next beat, on a connection made anew.
class ZoneHeartbeat {
public:
    ZoneHeartbeat(const ServerConfig& config, Catalogue& catalogue, ZoneServer self);
    ~ZoneHeartbeat();  // leave()
    ZoneHeartbeat(const ZoneHeartbeat&) = delete;
    ZoneHeartbeat& operator=(const ZoneHeartbeat&) = delete;

    // Stops the beats and removes this server's row.
    void leave();

private:
    void loop();
    void beat();
    void removeRow();

    const ServerConfig& config_;
    Catalogue& catalogue_;
    const ZoneServer self_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};
