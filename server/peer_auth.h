#pragma once

#include <string>

class Dispatcher;
class SecretStore;
struct ClientConn;

// The login of one server of a zone to another. Both prove that they hold
// the zone's key (the key file every server of the zone shares) without
// sending it: each side sends a fresh nonce and answers the other's with an
// HMAC under a key derived from the zone's key for this purpose only. The
// logged-in connection then acts for the client user named in its startup,
// with that user's rights; no user's password is involved.

void registerPeerAuthHandlers(Dispatcher& dispatcher);

// Logs conn (opened with the client user to act for) in as a server of the
// zone. 0, or REMOTE_SERVER_AUTHENTICATION_FAILURE with a message in error
// when either side fails to prove the key.
int loginAsZoneServer(ClientConn* conn, const SecretStore& secrets, const std::string& zone, std::string& error);
