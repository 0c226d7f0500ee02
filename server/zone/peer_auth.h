#pragma once

#include <string>

#include "server/zone/zone_servers.h"

class Dispatcher;
class SecretStore;
class ServerSelf;
struct ClientConn;

// The login of one server of a zone to another. Both prove that they hold
// the zone's key (the key file every server of the zone shares) without
// sending it: each side sends a fresh nonce and answers the other's with an
// HMAC under a key derived from the zone's key for this purpose only, over
// both nonces, the zone and both ends: the listening server's entry in the
// zone's list of servers and the dialling server's host. The dialling server
// names the user to act for only once the listener has proven the key; the
// logged-in connection then acts for that user with that user's rights; no
// user's password is involved. A server refuses a nonce of its own that
// comes back to it.

void registerPeerAuthHandlers(Dispatcher& dispatcher);

// The ends of a server login that a server starts.
struct PeerLoginEnds {
    std::string callerHost;  // the dialling server's host
    ZoneServer target;       // the entry of the server it dialled
    std::string actingUser, actingZone;
};

// Logs conn in as a server of the zone. self, when given, holds the nonce of
// this login meanwhile. 0, or REMOTE_SERVER_AUTHENTICATION_FAILURE with a
// message in error when either side fails to prove the key.
int loginAsZoneServer(ClientConn* conn, const SecretStore& secrets, const std::string& zone, const PeerLoginEnds& ends,
                      ServerSelf* self, std::string& error);
