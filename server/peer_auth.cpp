/*
 * Lets two servers of a zone prove to each other that they hold the same key, without sending it.
 * The caller sends a nonce; the server answers with its own nonce and a proof over both; the
 * caller checks that and returns a proof of its own. loginAsZoneServer is the calling side, and
 * the two handlers are the answering side, with the challenge kept in the session between their
 * calls. Once the proof holds, the session takes on the client user named at startup.
 */
#include "server/peer_auth.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/api.h"
#include "core/api_table.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "core/records.h"
#include "server/catalogue.h"
#include "server/catalogue_rows.h"
#include "server/config.h"
#include "server/dispatch.h"
#include "server/grid_admin.h"
#include "server/login_throttle.h"
#include "server/peer_link.h"
#include "server/secret_store.h"
#include "server/session.h"

namespace {

constexpr int NONCE_LEN = 32;
constexpr const char* PURPOSE = "nimbo server-to-server login";
constexpr const char* PENDING_MARK = "server:";  // a pending challenge of this login, not a user's

// Failed server logins slow the next ones from the same address only, so
// strangers guessing cannot hold up the zone's real servers.
std::string throttleAccount(const Session& session) {
    const std::string& peer = session.peerAddress();  // "ADDRESS:PORT"
    // Cutting at the last colon removes the port, so reconnecting from another port meets the same
    // failure count.
    return "(zone server at " + peer.substr(0, peer.rfind(':')) + ")";
}

std::string hexText(const unsigned char* bytes, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool freshNonce(std::string& hex) {
    unsigned char bytes[NONCE_LEN];
    // The callers give up when no random bytes can be had; a predictable nonce would let an old
    // proof fit again.
    if (RAND_bytes(bytes, NONCE_LEN) != 1) return false;
    hex = hexText(bytes, NONCE_LEN);
    return true;
}

bool isNonce(const std::string& text) {
    // Exactly 64 lowercase hex digits. The fixed length is what allows nonces to be joined without
    // a separator and cut apart again by position.
    return text.size() == 2 * NONCE_LEN && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The proof of one side: "server" answers the caller's nonce, "peer" the
// server's; the zone is bound in so that keys of two zones never mix.
std::string proof(const SecretStore& secrets, const char* side, const std::string& zone, const std::string& first,
                  const std::string& second) {
    // The side's name is part of the input, so a server's proof cannot be sent back to it as the
    // peer's proof.
    std::vector<unsigned char> mac =
        secrets.authenticate(PURPOSE, std::string(side) + "\n" + zone + "\n" + first + "\n" + second);
    return hexText(mac.data(), mac.size());
}

bool sameText(const std::string& a, const std::string& b) {
    // The comparison takes the same time wherever the texts differ, so timing does not show how
    // much of a guess was right. Two empty texts do not match, so a missing proof cannot pass.
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The record of STR_PI is the text itself.
std::string textOf(const void* record) { return record != nullptr ? static_cast<const char*>(record) : ""; }

int serverAuthRequest(Session& session, const ApiRequest& request, ApiReply& reply) {
    const std::string callerNonce = textOf(request.inRecord);
    std::string ownNonce;
    if (!isNonce(callerNonce)) return REMOTE_SERVER_AUTH_EMPTY;
    if (!freshNonce(ownNonce)) return SYS_INTERNAL_NULL_INPUT_ERR;
    // Replaces a challenge still pending from before, so only the latest request can be answered.
    session.pendingChallenge() = PENDING_MARK + callerNonce + ownNonce;
    // The answer is the server's nonce, 64 characters long, followed directly by its proof;
    // loginAsZoneServer splits it at that point.
    const std::string answer = proof(session.secrets(), "server", session.config().zone, callerNonce, ownNonce);
    reply.setPlainOutput(strdup((ownNonce + answer).c_str()));
    return 0;
}

int refuseServer(Session& session) {
    LoginThrottle* throttle = session.loginThrottle();
    const LoginThrottle::Failure failure = throttle ? throttle->recordFailure(throttleAccount(session)) : LoginThrottle::Failure{};
    writeLog(LOG_NOTICE, "server login from %s failed (%d in a row)", session.peerAddress().c_str(), failure.inARow);
    // Holds the refusal back for the wait that the throttle set, but ends early if the peer
    // disconnects, so the thread is not kept for nobody.
    session.waitUnlessPeerLeaves(std::chrono::steady_clock::now() + failure.wait);
    return REMOTE_SERVER_AUTHENTICATION_FAILURE;
}

int serverAuthResponse(Session& session, const ApiRequest& request, ApiReply& reply) {
    std::string pending;
    pending.swap(session.pendingChallenge());  // one answer per challenge
    const size_t mark = std::strlen(PENDING_MARK);
    // The mark has 7 characters and the two nonces 128, so a pending challenge is 135 long. The
    // caller's nonce starts at 7, the server's at 71. An empty one, already used or never asked
    // for, ends here too.
    if (pending.size() != mark + 4 * NONCE_LEN || pending.compare(0, mark, PENDING_MARK) != 0)
        return REMOTE_SERVER_AUTH_NOT_PROVIDED;
    const std::string callerNonce = pending.substr(mark, 2 * NONCE_LEN);
    const std::string ownNonce = pending.substr(mark + 2 * NONCE_LEN);
    LoginThrottle* throttle = session.loginThrottle();
    // Earlier failures are waited out before the proof is looked at; false means that the peer
    // left meanwhile.
    if (throttle && !session.waitUnlessPeerLeaves(throttle->checkAfter(throttleAccount(session))))
        return REMOTE_SERVER_AUTHENTICATION_FAILURE;
    // The order of the nonces must match the proof made at the end of loginAsZoneServer: the
    // server's first, then the caller's.
    const std::string expected = proof(session.secrets(), "peer", session.config().zone, ownNonce, callerNonce);
    if (!sameText(expected, textOf(request.inRecord))) return refuseServer(session);
    // Recorded before the user is looked up: the key was proved, so an unknown user does not count
    // as a failed server login.
    if (throttle) throttle->recordSuccess(throttleAccount(session));
    Db& db = session.catalogue().db();
    // The user comes from the session's startup data, not from this request. A group cannot be the
    // client.
    auto client = findUser(db, session.startupClientUser(), session.startupClientZone());
    if (!client || client->type == "koltgroup") {
        reply.addError("no user " + session.startupClientUser() + "#" + session.startupClientZone());
        return CAT_INVALID_CLIENT_USER;
    }
    Identity who = identityOf(db, *client, *client);
    // Must be set before the identity is moved into the session.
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

// Expects an open connection whose startup already named the client user. Returns a negative
// status on failure; error is left untouched when no nonce could be made.
int loginAsZoneServer(ClientConn* conn, const SecretStore& secrets, const std::string& zone, std::string& error) {
    std::string ownNonce;
    if (!freshNonce(ownNonce)) return SYS_INTERNAL_NULL_INPUT_ERR;
    void* out = nullptr;
    int status = procApiRequest(conn, SERVER_AUTH_REQUEST_AN, ownNonce.c_str(), nullptr, &out, nullptr);
    // textOf copies the record into a string, so out can be freed right after, on failure as well.
    const std::string text = status >= 0 ? textOf(out) : "";
    std::free(out);
    if (status < 0) {
        error = "the server refused the server login, status " + std::to_string(status);
        return status;
    }
    const std::string serverNonce = text.substr(0, 2 * NONCE_LEN);
    // The order of the tests matters: a reply shorter than 64 characters fails isNonce, so the
    // substr at 64, which would throw on it, is not reached.
    if (!isNonce(serverNonce) || text.size() <= serverNonce.size() || !sameText(proof(secrets, "server", zone, ownNonce, serverNonce),
                                           text.substr(2 * NONCE_LEN))) {
        error = "the server does not hold the zone's key";
        return REMOTE_SERVER_AUTHENTICATION_FAILURE;
    }
    // Made only after the server has shown that it holds the key, so a stranger in its place gets
    // no proof.
    const std::string answerText = proof(secrets, "peer", zone, serverNonce, ownNonce);
    status = procApiRequest(conn, SERVER_AUTH_RESPONSE_AN, answerText.c_str(), nullptr, nullptr, nullptr);
    if (status < 0) error = "the server refused this server's proof of the zone's key, status " + std::to_string(status);
    return status;
}
