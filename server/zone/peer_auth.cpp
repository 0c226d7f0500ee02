#include "server/zone/peer_auth.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/api.h"
#include "core/api_table.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/hex_text.h"
#include "core/log.h"
#include "core/records.h"
#include "server/access/login_throttle.h"
#include "server/access/secret_store.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/zone/keep_alive.h"
#include "server/zone/server_self.h"

namespace {

constexpr int NONCE_LEN = 32;
constexpr size_t PROOF_HEX_LEN = 64;  // an HMAC-SHA256
constexpr const char* PURPOSE = "nimbo server-to-server login";
const char* const PENDING_KEY = "zone.serverLogin";

// Failed server logins slow the next ones from the same address only, so
// strangers guessing cannot hold up the zone's real servers.
std::string throttleAccount(const Session& session) {
    const std::string& peer = session.peerAddress();  // "ADDRESS:PORT"
    return "(zone server at " + peer.substr(0, peer.rfind(':')) + ")";
}

bool freshNonce(std::string& hex) {
    unsigned char bytes[NONCE_LEN];
    if (RAND_bytes(bytes, NONCE_LEN) != 1) return false;
    hex = hexText(bytes, NONCE_LEN);
    return true;
}

bool isHex(const std::string& text, size_t len) {
    return text.size() == len && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool isNonce(const std::string& text) { return isHex(text, 2 * NONCE_LEN); }

// A host, user or zone name as the login carries it.
bool isPlainName(const std::string& text) {
    if (text.empty() || text.size() >= NAME_LEN) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '#') return false;
    return true;
}

// Who proves: the server that listens names its entry in the zone's list of
// servers, the server that dials its host. A proof names both ends, so a
// proof made for one pair of servers is worth nothing between any other.
std::string listenerEnd(const ZoneServer& server) {
    return "listener " + server.host + " " + server.address + ":" + std::to_string(server.port);
}
std::string callerEnd(const std::string& host) { return "caller " + host; }

// The zone is bound in so that keys of two zones never mix; acting names the
// user the link will act for (empty in the listener's proof).
std::string proof(const SecretStore& secrets, const std::string& prover, const std::string& verifier,
                  const std::string& zone, const std::string& first, const std::string& second,
                  const std::string& acting = "") {
    std::vector<unsigned char> mac = secrets.authenticate(
        PURPOSE, prover + "\n" + verifier + "\n" + zone + "\n" + first + "\n" + second + "\n" + acting);
    return hexText(mac.data(), mac.size());
}

bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The record of STR_PI is the text itself.
std::string textOf(const void* record) { return record != nullptr ? static_cast<const char*>(record) : ""; }

// The challenge a listening server answered and waits to see proven.
struct PendingServerLogin {
    std::shared_ptr<ServerSelf::NonceHold> hold;  // the listener's nonce stays its own meanwhile
    std::string callerNonce, ownNonce, callerHost;
};

int refuseServer(Session& session, const char* why) {
    LoginThrottle* throttle = session.loginThrottle();
    const LoginThrottle::Failure failure =
        throttle ? throttle->recordFailure(throttleAccount(session)) : LoginThrottle::Failure{};
    writeLog(LOG_NOTICE, "server login from %s failed (%d in a row): %s", session.peerAddress().c_str(), failure.inARow,
             why);
    session.waitUnlessPeerLeaves(std::chrono::steady_clock::now() + failure.wait);
    return REMOTE_SERVER_AUTHENTICATION_FAILURE;
}

// The caller's nonce and host.
int serverAuthRequest(Session& session, const ApiRequest& request, ApiReply& reply) {
    session.handlerState().erase(PENDING_KEY);
    const std::string text = textOf(request.inRecord);
    PendingServerLogin pending;
    pending.callerNonce = text.substr(0, 2 * NONCE_LEN);
    pending.callerHost = text.size() > 2 * NONCE_LEN ? text.substr(2 * NONCE_LEN) : "";
    if (!isNonce(pending.callerNonce) || !isPlainName(pending.callerHost)) return REMOTE_SERVER_AUTH_EMPTY;
    ServerSelf* self = session.serverSelf();
    if (self == nullptr) return REMOTE_SERVER_AUTHENTICATION_FAILURE;  // not a server of the zone's list
    if (self->madeHere(pending.callerNonce)) return refuseServer(session, "it relays a nonce of this server");
    if (!freshNonce(pending.ownNonce)) return SYS_INTERNAL_NULL_INPUT_ERR;
    pending.hold = self->hold(pending.ownNonce);
    const std::string answer = proof(session.secrets(), listenerEnd(self->row()), callerEnd(pending.callerHost),
                                     session.config().zone, pending.callerNonce, pending.ownNonce);
    reply.setPlainOutput(strdup((pending.ownNonce + answer).c_str()));
    session.handlerState()[PENDING_KEY] = std::make_shared<PendingServerLogin>(std::move(pending));
    return 0;
}

// The caller's proof and the user the connection is to act for, "NAME#ZONE".
int serverAuthResponse(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto& slot = session.handlerState()[PENDING_KEY];
    const std::shared_ptr<PendingServerLogin> pending = std::static_pointer_cast<PendingServerLogin>(slot);
    session.handlerState().erase(PENDING_KEY);  // one answer per challenge
    if (!pending) return REMOTE_SERVER_AUTH_NOT_PROVIDED;
    const std::string text = textOf(request.inRecord);
    const std::string given = text.substr(0, PROOF_HEX_LEN);
    const std::string acting = text.size() > PROOF_HEX_LEN ? text.substr(PROOF_HEX_LEN) : "";
    const size_t hash = acting.find('#');
    const std::string user = acting.substr(0, hash);
    const std::string zone = hash == std::string::npos ? "" : acting.substr(hash + 1);
    LoginThrottle* throttle = session.loginThrottle();
    if (throttle && !session.waitUnlessPeerLeaves(throttle->checkAfter(throttleAccount(session))))
        return REMOTE_SERVER_AUTHENTICATION_FAILURE;
    const std::string expected =
        proof(session.secrets(), callerEnd(pending->callerHost), listenerEnd(session.serverSelf()->row()),
              session.config().zone, pending->ownNonce, pending->callerNonce, acting);
    if (!isHex(given, PROOF_HEX_LEN) || !isPlainName(user) || !isPlainName(zone) || !sameText(expected, given))
        return refuseServer(session, "the proof of the zone's key is wrong");
    if (throttle) throttle->recordSuccess(throttleAccount(session));
    Db& db = session.catalogue().db();
    auto client = zone == session.config().zone ? findUser(db, user, zone) : std::nullopt;
    if (!client || client->type == "koltgroup") {
        reply.addError("no user " + acting);
        return CAT_INVALID_CLIENT_USER;
    }
    Identity who = identityOf(db, *client, *client);
    who.zoneServer = true;
    const int status = session.setAuthenticated(std::move(who), reply);
    if (status < 0) return status;
    keepLinkAlive(session.socketFd());
    return 0;
}

}  // namespace

void registerPeerAuthHandlers(Dispatcher& dispatcher) {
    dispatcher.add(SERVER_AUTH_REQUEST_AN, serverAuthRequest);
    dispatcher.add(SERVER_AUTH_RESPONSE_AN, serverAuthResponse);
}

int loginAsZoneServer(ClientConn* conn, const SecretStore& secrets, const std::string& zone, const PeerLoginEnds& ends,
                      ServerSelf* self, std::string& error) {
    std::string ownNonce;
    if (!freshNonce(ownNonce)) return SYS_INTERNAL_NULL_INPUT_ERR;
    const std::shared_ptr<ServerSelf::NonceHold> hold = self ? self->hold(ownNonce) : nullptr;
    void* out = nullptr;
    const std::string request = ownNonce + ends.callerHost;
    int status = procApiRequest(conn, SERVER_AUTH_REQUEST_AN, request.c_str(), nullptr, &out, nullptr);
    const std::string text = status >= 0 ? textOf(out) : "";
    std::free(out);
    if (status < 0) {
        error = "the server refused the server login, status " + std::to_string(status);
        return status;
    }
    // Nothing of a user's goes out before the other end has proven the key,
    // as the server this one dialled, to this one.
    const std::string serverNonce = text.substr(0, 2 * NONCE_LEN);
    const std::string given = text.size() > serverNonce.size() ? text.substr(2 * NONCE_LEN) : "";
    if (!isNonce(serverNonce) || (self && self->madeHere(serverNonce)) ||
        !sameText(proof(secrets, listenerEnd(ends.target), callerEnd(ends.callerHost), zone, ownNonce, serverNonce),
                  given)) {
        error = "the server does not hold the zone's key";
        return REMOTE_SERVER_AUTHENTICATION_FAILURE;
    }
    const std::string acting = ends.actingUser + "#" + ends.actingZone;
    const std::string answer =
        proof(secrets, callerEnd(ends.callerHost), listenerEnd(ends.target), zone, serverNonce, ownNonce, acting) +
        acting;
    status = procApiRequest(conn, SERVER_AUTH_RESPONSE_AN, answer.c_str(), nullptr, nullptr, nullptr);
    if (status < 0)
        error = "the server refused this server's proof of the zone's key, status " + std::to_string(status);
    return status;
}
