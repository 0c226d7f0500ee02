#pragma once

#include <map>
#include <string>

class Session;
struct ApiReply;
struct ClientConn;
struct ResourceRow;
struct ServerConfig;

// A server of another host that does not take a connection within this
// time counts as down (each of the connect attempts waits this long).
inline constexpr int PEER_CONNECT_TIMEOUT_SECONDS = 5;

// The connections of one session to the servers of other hosts of the zone,
// one per host, opened on first use: logged in as a zone server and acting
// for the session's client user, so the other server checks that user's
// rights. They close with the session.
class PeerLinks {
public:
    PeerLinks() = default;
    ~PeerLinks();
    PeerLinks(const PeerLinks&) = delete;
    PeerLinks& operator=(const PeerLinks&) = delete;

    // The link to a running server of host. 0, or SYS_RESC_IS_DOWN with a
    // message naming the host when no server of it answers.
    int linkTo(Session& session, const std::string& host, ClientConn*& conn, std::string& error);
    // Closes the link after a failed exchange; the next linkTo opens a new one.
    void drop(const std::string& host);

private:
    std::map<std::string, ClientConn*> links_;
};

PeerLinks& peerLinksOf(Session& session);

// A new link of the session's client user to a server of host, for the
// caller alone (close it with closeConnection). Errors as PeerLinks::linkTo.
int openPeerLink(Session& session, const std::string& host, ClientConn*& conn, std::string& error);

// Appends the error stack of the link's last reply to reply.
void relayErrors(const ClientConn* conn, ApiReply& reply);

// A status of a broken exchange with another server (rather than a refusal
// it answered): the link is then dropped.
bool linkBroke(int status);
