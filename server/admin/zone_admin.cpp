/*
 * Lists and removes rows of the zone's table of servers for an administrator. A server is judged
 * only by its stored heartbeat, and both functions turn a CatalogueError into its status and
 * message.
 */
#include "server/admin/zone_admin.h"

#include <charconv>
#include <ctime>

#include "core/error_codes.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/schema.h"
#include "server/zone/zone_servers.h"

namespace {

std::string utcText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "?";
    if (::gmtime_r(&t, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

int listZoneServers(Db& db, const ServerConfig& config, std::int64_t now, std::string& out, std::string& error) {
    try {
        createZoneServersTable(db);  // a catalogue that no server of this version has opened yet
        for (const ZoneServer& s : allZoneServers(db)) {
            const std::int64_t age = now - s.heartbeat;
            // An age equal to the limit is still live: with a limit of 60 seconds, 60 prints live
            // and 61 gone.
            out += s.host + " " + s.address + ":" + std::to_string(s.port) + " " + utcText(s.started) + " " +
                   std::to_string(age) + (age > config.serverExpirySeconds ? " gone\n" : " live\n");
        }
    } catch (const CatalogueError& e) {
        error = e.what();
        return e.status;
    }
    return 0;
}

int removeZoneServer(Db& db, const std::string& addressAndPort, std::string& error) {
    // The last colon splits the text, so an address with colons of its own works: '::1:5000' gives
    // '::1' and 5000.
    const size_t colon = addressAndPort.rfind(':');
    int port = 0;
    const char* digits = addressAndPort.data() + (colon == std::string::npos ? 0 : colon + 1);
    const char* end = addressAndPort.data() + addressAndPort.size();
    const auto parsed = std::from_chars(digits, end, port);
    // from_chars must stop exactly at the end, so '80x' and an empty port fail; it accepts a minus
    // sign, which the range test then refuses.
    if (colon == std::string::npos || colon == 0 || parsed.ec != std::errc() || parsed.ptr != end || port <= 0 ||
        port > 65535) {
        error = "not ADDRESS:PORT: " + addressAndPort;
        return CAT_INVALID_ARGUMENT;
    }
    try {
        if (leaveZoneServer(db, addressAndPort.substr(0, colon), port) == 0) {
            error = "no server " + addressAndPort + " in the zone's list of servers";
            return CAT_INVALID_ARGUMENT;
        }
    } catch (const CatalogueError& e) {
        error = e.what();
        return e.status;
    }
    return 0;
}
