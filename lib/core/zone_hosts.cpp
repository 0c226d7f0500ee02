/*
 * Turns a host text into a list of servers and connects to the first that answers.
 * parseZoneHosts() splits at commas and parseEntry() separates host from port.
 * openZoneConnection() then passes a single entry straight to openConnection(), or walks several
 * under short time limits, collecting the names of those that failed for the final message.
 */
#include "core/zone_hosts.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "core/msg.h"

namespace {

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool parseEntry(const std::string& entry, int defaultPort, ZoneHost& host) {
    // Without a colon, npos makes substr() take the whole entry as the host and the default port
    // stands.
    const size_t colon = entry.rfind(':');
    host = {trimmed(entry.substr(0, colon)), defaultPort};
    if (colon == std::string::npos) return true;
    const std::string digits = trimmed(entry.substr(colon + 1));
    const char* end = digits.data() + digits.size();
    const auto parsed = std::from_chars(digits.data(), end, host.port);
    // The whole port text must be digits: "b:1250" gives port 1250, while "b:", "b:12x", "b:70000"
    // and ":1250" are refused.
    return !host.host.empty() && parsed.ec == std::errc() && parsed.ptr == end && host.port > 0 && host.port <= 65535;
}

std::string nameOf(const ZoneHost& host) { return host.host + ":" + std::to_string(host.port); }

void fillError(RErrMsg* errMsg, int status, const std::string& text) {
    if (errMsg == nullptr) return;
    errMsg->status = status;
    std::snprintf(errMsg->msg, sizeof errMsg->msg, "%s", text.c_str());
}

}  // namespace

// On false, hosts still holds the entries read before the bad one.
bool parseZoneHosts(const std::string& text, int defaultPort, std::vector<ZoneHost>& hosts) {
    hosts.clear();
    size_t start = 0;
    // The bound includes text.size() because a trailing comma leaves start there: "a," yields "a"
    // and then an empty entry, which is dropped. The step past the last entry puts start beyond
    // the size and ends the loop.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string entry = trimmed(text.substr(start, comma - start));
        ZoneHost host;
        if (!entry.empty()) {
            if (!parseEntry(entry, defaultPort, host)) return false;
            hosts.push_back(host);
        }
        start = comma + 1;
    }
    return true;
}

ClientConn* openZoneConnection(const char* hostText, int defaultPort, const char* userName, const char* koltZone,
                               int reconnFlag, RErrMsg* errMsg) {
    if (errMsg != nullptr) std::memset(errMsg, 0, sizeof(*errMsg));
    std::vector<ZoneHost> hosts;
    if (!parseZoneHosts(hostText != nullptr ? hostText : "", defaultPort, hosts)) {
        fillError(errMsg, USER_KOLT_HOSTNAME_ERR, std::string("not a list of HOST or HOST:PORT: ") + hostText + "\n");
        return nullptr;
    }
    if (hosts.size() <= 1) {
        // An empty or null host text becomes an empty host name with the default port, and
        // openConnection() decides what that means.
        const ZoneHost only = hosts.empty() ? ZoneHost{"", defaultPort} : hosts.front();
        return openConnection(only.host.c_str(), only.port, userName, koltZone, reconnFlag, errMsg);
    }
    // Declared outside the loop so that it spans every attempt, while the answer deadline is made
    // anew for each host.
    ConnectTimeoutCap cap(ZONE_HOST_CONNECT_TIMEOUT_SECONDS);
    std::string unanswered;
    for (const ZoneHost& host : hosts) {
        ClientConn* conn = nullptr;
        {
            ReadDeadline answer(ZONE_HOST_ANSWER_SECONDS);  // the version reply; later replies wait as usual
            conn = openConnection(host.host.c_str(), host.port, userName, koltZone, reconnFlag, errMsg);
        }
        if (conn != nullptr) return conn;
        writeLog(LOG_NOTICE, "openZoneConnection: the server at %s does not answer, status = %d", nameOf(host).c_str(),
                 errMsg != nullptr ? errMsg->status : 0);
        unanswered += (unanswered.empty() ? "" : ", ") + nameOf(host);
    }
    // Keeps the status left by the last attempt and replaces only the message.
    if (errMsg != nullptr) fillError(errMsg, errMsg->status, "no server of " + unanswered + " answers\n");
    return nullptr;
}
