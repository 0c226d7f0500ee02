#include "server/zone/peer_link.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "core/records.h"
#include "server/access/identity.h"
#include "server/base/config.h"
#include "server/base/down_hosts.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/zone/keep_alive.h"
#include "server/zone/peer_auth.h"
#include "server/zone/zone_servers.h"

namespace {

const char* const LINKS_KEY = "zone.peerLinks";

int errorClass(int status) { return -status / 1000; }

}  // namespace

PeerLinks::~PeerLinks() {
    for (auto& link : links_) closeConnection(link.second);
}

void PeerLinks::drop(const std::string& host) {
    auto it = links_.find(host);
    if (it == links_.end()) return;
    closeConnection(it->second);
    links_.erase(it);
}

int PeerLinks::linkTo(Session& session, const std::string& host, ClientConn*& conn, std::string& error) {
    if (auto it = links_.find(host); it != links_.end()) {
        conn = it->second;
        return 0;
    }
    int status = openPeerLink(session, host, conn, error);
    if (status == 0) links_[host] = conn;
    return status;
}

namespace {

// A host remembered as down is asked only this long whether its server
// listens before an operation on its resources fails. It is long enough for
// the one retransmission of a lost connection request that the kernel makes
// after a second: with exactly a second, one packet lost on a busy network
// kept a host that had come back counted as down.
constexpr int PROBE_MILLISECONDS = 2000;

bool answersProbe(const ZoneServer& server) {
    sockaddr_in addr{};
    if (setSockAddr(&addr, server.address.c_str(), server.port) < 0) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd watch{fd, POLLOUT, 0};
        int soErr = ETIMEDOUT;
        socklen_t len = sizeof soErr;
        if (::poll(&watch, 1, PROBE_MILLISECONDS) == 1) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
        rc = soErr == 0 ? 0 : -1;
    }
    ::close(fd);
    return rc == 0;
}

// A link to one server of the zone, logged in as a zone server acting for
// the session's client user; null with the reason in why.
ClientConn* linkToServer(Session& session, const ZoneServer& server, std::string& why) {
    const Identity& who = session.identity();
    const ServerConfig& config = session.config();
    // The startup names the zone's administrator: the user to act for goes
    // out only once the other end has proven the zone's key.
    RErrMsg err{};
    ClientConn* opened = _rcConnect(server.address.c_str(), server.port, config.adminName.c_str(), config.zone.c_str(),
                                    config.adminName.c_str(), config.zone.c_str(), &err, 0, 0);
    if (opened == nullptr) {
        why = "its server at " + server.address + ":" + std::to_string(server.port) + " does not answer";
        return nullptr;
    }
    const PeerLoginEnds ends{config.host, server, who.clientUser, who.clientZone};
    if (loginAsZoneServer(opened, session.secrets(), config.zone, ends, session.serverSelf(), why) < 0) {
        closeConnection(opened);
        writeLog(LOG_ERROR, "server login to %s:%d failed: %s", server.address.c_str(), server.port, why.c_str());
        return nullptr;
    }
    keepLinkAlive(opened->sock);
    return opened;
}

}  // namespace

int openPeerLink(Session& session, const std::string& host, ClientConn*& conn, std::string& error) {
    const ServerConfig& config = session.config();
    const std::vector<ZoneServer> servers =
        zoneServersOf(session.catalogue().db(), host, catalogueNow(), config.serverExpirySeconds);
    error = "the resource's host " + host + " is down: ";
    if (servers.empty()) {
        error += "no server of the zone runs on it";
        return SYS_RESC_IS_DOWN;
    }
    DownHosts& down = downHostsOfThisServer();
    const auto now = DownHosts::Clock::now();
    const auto remember = [&] {
        down.remember(host, DownHosts::Clock::now() + std::chrono::seconds(config.downHostSeconds));
    };
    if (down.remembered(host, now) && !answersProbe(servers.front())) {
        remember();
        error += "its servers did not answer within the last " + std::to_string(config.downHostSeconds) +
                 " s, nor a probe now";
        return SYS_RESC_IS_DOWN;
    }
    std::string why;
    for (const ZoneServer& server : servers) {
        conn = linkToServer(session, server, why);
        if (conn != nullptr) {
            down.forget(host);
            error.clear();
            return 0;
        }
    }
    remember();
    error += why;
    return SYS_RESC_IS_DOWN;
}

PeerLinks& peerLinksOf(Session& session) {
    auto& slot = session.handlerState()[LINKS_KEY];
    if (!slot) slot = std::make_shared<PeerLinks>();
    return *static_cast<PeerLinks*>(slot.get());
}

void relayErrors(const ClientConn* conn, ApiReply& reply) {
    if (conn == nullptr || conn->errorStack == nullptr) return;
    for (int i = 0; i < conn->errorStack->count; ++i)
        if (conn->errorStack->rErrMsg[i] != nullptr) reply.addError(conn->errorStack->rErrMsg[i]->msg);
}

bool linkBroke(int status) {
    // Failed socket, header or message-body reads and writes.
    const int kind = errorClass(status);
    return (kind >= 1 && kind <= 8) || kind == errorClass(SYS_READ_MSG_BODY_INPUT_ERR) ||
           kind == errorClass(SYS_READ_MSG_BODY_LEN_ERR);
}
