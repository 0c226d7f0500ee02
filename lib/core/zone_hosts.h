#pragma once

#include <string>
#include <vector>

#include "core/records.h"

struct ClientConn;

// The servers of one zone, as a client may name them: a host text lists one
// or more entries separated by commas, each HOST or HOST:PORT ("a,b:1250").
// A client connects to the first that answers.

struct ZoneHost {
    std::string host;
    int port = 0;
};

// The entries of a host text in order, blanks around each removed, empty
// ones dropped; an entry without a port takes defaultPort. False when an
// entry's port is not a number from 1 to 65535.
bool parseZoneHosts(const std::string& text, int defaultPort, std::vector<ZoneHost>& hosts);

// While a list of several servers is tried: the seconds each connect
// attempt may take, and those a server that took the connection may take to
// answer it, so that a host that is cut off, or a server that hangs, hands
// over to the next in moments.
inline constexpr int ZONE_HOST_CONNECT_TIMEOUT_SECONDS = 5;
inline constexpr int ZONE_HOST_ANSWER_SECONDS = 5;

// openConnection to the first entry of hostText that answers, trying them in
// order (one entry: exactly openConnection). On failure returns null with
// *errMsg filled for the last entry tried, its message naming every entry
// that did not answer.
ClientConn* openZoneConnection(const char* hostText, int defaultPort, const char* userName, const char* koltZone,
                               int reconnFlag, RErrMsg* errMsg);
