/*
 * Turns the key=value lines of a server's settings file into a ServerConfig and writes the basic
 * ones back. Reading starts from the defaults and overrides them line by line; when a key is
 * repeated, the last line wins. Limits out of range are clamped silently, while a bad port, a bad
 * log level or an empty zone ends the read with a message and may leave the struct partly filled.
 */
#include "server/base/config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/error_codes.h"

namespace {

// A whole number of a setting, brought into [low, high].
int numberIn(const std::string& value, int low, int high) { return std::clamp(std::atoi(value.c_str()), low, high); }

// The catalogue's settings; false for another key.
bool readCatalogueLimit(const std::string& key, const std::string& value, CatalogueLimits& l) {
    // atoi gives 0 for text that is no number, so "abc" and "-5" both become 0 here; connections
    // is then raised to 1, while the time-outs keep the 0.
    const int n = std::max(0, std::atoi(value.c_str()));
    if (key == "catalogueConnections")
        l.connections = static_cast<size_t>(std::max(1, n));
    else if (key == "catalogueStatementTimeout")
        l.statementTimeoutSeconds = n;
    else if (key == "catalogueIdleTransactionTimeout")
        l.idleTransactionTimeoutSeconds = n;
    else if (key == "catalogueTcpTimeout")
        l.tcpTimeoutSeconds = n;
    else
        return false;
    return true;
}

}  // namespace

int writeServerConfig(const ServerConfig& c) {
    // Truncating drops every setting that is not among the keys written below, such as portal or
    // maxConnections.
    std::ofstream out(c.configPath(), std::ios::trunc);
    if (!out) return SYS_INVALID_FILE_PATH;
    out << "zone=" << c.zone << "\n"
        << "host=" << c.host << "\n"
        << "port=" << c.port << "\n"
        << "admin=" << c.adminName << "\n"
        << "defaultResource=" << c.defaultResource << "\n";
    if (!c.catalogue.empty()) out << "catalogue=" << c.catalogue << "\n";
    // Closing flushes the buffer, so a write that fails only then, as on a full disk, still shows
    // in the stream's state.
    out.close();
    return out ? 0 : SYS_INVALID_FILE_PATH;
}

int readServerConfig(const std::string& root, ServerConfig& c, std::string& error) {
    // Keys absent from the file must end up with their defaults, not with what the caller's struct
    // held; root is set next because configPath() is built from it.
    c = ServerConfig{};
    c.root = root;
    std::ifstream in(c.configPath());
    if (!in) {
        error = "cannot read " + c.configPath() + " (not a nimbo-server ROOT?)";
        return SYS_INVALID_FILE_PATH;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Splitting at the first '=' leaves later ones in the value: "catalogue=x?a=b" gives
        // "x?a=b". Nothing is trimmed, so "port = 1" yields the key "port " with its blank, which
        // matches no setting.
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "zone")
            c.zone = value;
        else if (key == "host")
            c.host = value;
        else if (key == "admin")
            c.adminName = value;
        else if (key == "defaultResource")
            c.defaultResource = value;
        else if (key == "catalogue")
            c.catalogue = value;
        else if (key == "portal")
            c.portal = value == "1" || value == "true" || value == "yes";
        else if (key == "portalStreams")
            c.portalStreams = std::max(1, std::min(19, std::atoi(value.c_str())));
        else if (key == "portalTransfersPerSession")
            c.portalTransfersPerSession = numberIn(value, 0, 1000);
        else if (readCatalogueLimit(key, value, c.catalogueLimits))
            continue;
        else if (key == "maxConnections")
            c.maxConnections = numberIn(value, 1, 100000);
        else if (key == "sessionsPerUser")
            c.sessionsPerUser = numberIn(value, 0, 100000);
        else if (key == "idleTimeout")
            c.idleTimeoutSeconds = numberIn(value, 0, 1000000);
        else if (key == "recordMemoryPerSession")
            c.recordMemoryPerSessionMiB = numberIn(value, 1, 1 << 20);
        else if (key == "recordMemoryTotal")
            c.recordMemoryTotalMiB = numberIn(value, 1, 1 << 24);
        else if (key == "loginTimeout")
            c.loginTimeoutSeconds = std::max(0, std::atoi(value.c_str()));
        else if (key == "queryMaxLiterals")
            c.queryMaxLiterals = std::clamp(std::atoi(value.c_str()), 1, 10000);
        else if (key == "queryMaxConditions")
            c.queryMaxConditions = std::clamp(std::atoi(value.c_str()), 1, 200);
        else if (key == "ruleBodyLimit")
            c.ruleBodyLimit = static_cast<std::size_t>(std::max(0, std::atoi(value.c_str())));
        else if (key == "serverHeartbeat")
            c.serverHeartbeatSeconds = std::max(1, std::atoi(value.c_str()));
        else if (key == "serverExpiry")
            c.serverExpirySeconds = std::max(1, std::atoi(value.c_str()));
        else if (key == "downHostMemory")
            c.downHostSeconds = std::max(0, std::atoi(value.c_str()));
        else if (key == "logLevel") {
            c.logLevel = logLevelFromText(value.c_str());
            if (c.logLevel == 0) {
                error = "bad logLevel in " + c.configPath() + " (a level name such as LOG_NOTICE, or 1 to 11)";
                return SYS_INVALID_FILE_PATH;
            }
        } else if (key == "port") {
            // The whole value must be one number: for "1247x" end stops at the x, and from_chars
            // skips no leading blanks, so both forms are refused; 70000 parses but fails the
            // range.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), c.port);
            if (ec != std::errc() || end != value.data() + value.size() || c.port < 0 || c.port > 65535) {
                error = "bad port in " + c.configPath();
                return SYS_INVALID_FILE_PATH;
            }
        }
    }
    // Done after the loop because the two keys may come in either order: a heartbeat of 40 with an
    // expiry of 60 gives an expiry of 80.
    c.serverExpirySeconds = std::max(c.serverExpirySeconds, 2 * c.serverHeartbeatSeconds);
    // The default zone is not empty, so this catches a file with a bare "zone=".
    if (c.zone.empty()) {
        error = "no zone in " + c.configPath();
        return SYS_INVALID_FILE_PATH;
    }
    return 0;
}

size_t CatalogueLimits::defaultCatalogueConnections() {
    // hardware_concurrency() may return 0 when the count is unknown, which gives 4; 8 threads give
    // 16, and 64 give 32 instead of 128.
    return std::clamp<size_t>(2 * std::thread::hardware_concurrency(), 4, 32);
}
