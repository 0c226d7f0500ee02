/*
 * Opens connections from this server to other servers of its zone and keeps them per session, each
 * acting for the session's client user. Callers get the session's one set from peerLinksOf; linkTo
 * then returns the link held for a host or has openPeerLink make one. linkBroke tells from a
 * status whether the link itself failed, and drop forgets such a link so that the next linkTo
 * connects anew.
 */
#include "server/peer_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "core/records.h"
#include "server/catalogue.h"
#include "server/catalogue_rows.h"
#include "server/config.h"
#include "server/dispatch.h"
#include "server/identity.h"
#include "server/peer_auth.h"
#include "server/session.h"
#include "server/zone_servers.h"

namespace {

const char* const LINKS_KEY = "zone.peerLinks";

// Drops the last three digits of a negative status: -4111 and -4000 both give 4.
int errorClass(int status) { return -status / 1000; }

}  // namespace

void keepLinkAlive(int sock) {
    const int on = 1, idleSeconds = 10, probeSeconds = 5, probes = 3;
    // Probes start after 10 idle seconds and repeat every 5. On Linux this 30-second limit on
    // unacknowledged data also overrides the probe count in deciding when a silent peer is given
    // up.
    const unsigned int unackedMs = 30000;
    ::setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &probeSeconds, sizeof probeSeconds);
    ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_USER_TIMEOUT, &unackedMs, sizeof unackedMs);
}

// An exact string comparison: another spelling or alias of the same host does not match.
bool holdsResource(const ServerConfig& config, const ResourceRow& resource) { return resource.location == config.host; }

PeerLinks::~PeerLinks() {
    for (auto& link : links_) closeConnection(link.second);
}

// Closes the link, so pointers to it from linkTo must not be used afterwards. A host without a
// link is ignored.
void PeerLinks::drop(const std::string& host) {
    auto it = links_.find(host);
    if (it == links_.end()) return;
    closeConnection(it->second);
    links_.erase(it);
}

// The set keeps ownership of conn; the caller must not close it. A held link is returned untested,
// and a failed attempt stores nothing, so the next call tries again.
int PeerLinks::linkTo(Session& session, const std::string& host, ClientConn*& conn, std::string& error) {
    if (auto it = links_.find(host); it != links_.end()) {
        conn = it->second;
        return 0;
    }
    int status = openPeerLink(session, host, conn, error);
    if (status == 0) links_[host] = conn;
    return status;
}

// Tries the host's servers in turn and takes the first that both answers and passes the login. On
// success the caller owns conn; on failure conn is left as it was.
int openPeerLink(Session& session, const std::string& host, ClientConn*& conn, std::string& error) {
    const Identity& who = session.identity();
    const ServerConfig& config = session.config();
    // Stands only if the loop finds no server for the host.
    std::string lastFailure = "no server of the zone has ever run on it";
    for (const ZoneServer& server : zoneServersOf(session.catalogue().db(), host)) {
        // The startup names the zone's administrator: the user to act for
        // goes out only once the other end has proven the zone's key.
        RErrMsg err{};
        ClientConn* opened = _rcConnect(server.address.c_str(), server.port, config.adminName.c_str(),
                                        config.zone.c_str(), config.adminName.c_str(), config.zone.c_str(), &err, 0, 0);
        if (opened == nullptr) {
            lastFailure = "its server at " + server.address + ":" + std::to_string(server.port) + " does not answer";
            continue;
        }
        std::string why;
        const PeerLoginEnds ends{config.host, server, who.clientUser, who.clientZone};
        int status = loginAsZoneServer(opened, session.secrets(), config.zone, ends, session.serverSelf(), why);
        if (status < 0) {
            // A connection that failed its login is closed here, since nothing else holds it once
            // the loop moves on.
            closeConnection(opened);
            writeLog(LOG_ERROR, "server login to %s:%d failed: %s", server.address.c_str(), server.port, why.c_str());
            lastFailure = why;
            continue;
        }
        keepLinkAlive(opened->sock);
        conn = opened;
        return 0;
    }
    error = "the resource's host " + host + " is down: " + lastFailure;
    return SYS_RESC_IS_DOWN;
}

PeerLinks& peerLinksOf(Session& session) {
    // Created on first use; later calls in the session share the same set.
    auto& slot = session.handlerState()[LINKS_KEY];
    if (!slot) slot = std::make_shared<PeerLinks>();
    return *static_cast<PeerLinks*>(slot.get());
}

// Copies the message texts only, not their codes. It reads the connection's own stack, so call it
// before the link is dropped.
void relayErrors(const ClientConn* conn, ApiReply& reply) {
    if (conn == nullptr || conn->errorStack == nullptr) return;
    for (int i = 0; i < conn->errorStack->count; ++i)
        if (conn->errorStack->rErrMsg[i] != nullptr) reply.addError(conn->errorStack->rErrMsg[i]->msg);
}

bool linkBroke(int status) {
    // Failed socket, header or message-body reads and writes.
    const int kind = errorClass(status);
    // Success gives class 0 and is no break, while -4111 gives 4 and is one.
    return (kind >= 1 && kind <= 8) || kind == errorClass(SYS_READ_MSG_BODY_INPUT_ERR) ||
           kind == errorClass(SYS_READ_MSG_BODY_LEN_ERR);
}
