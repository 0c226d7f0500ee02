#include "server/api/auth_handlers.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "core/record_free.h"
#include "core/records.h"
#include "server/access/login_budget.h"
#include "server/access/passwords.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"

namespace {

int authRequest(Session& session, const ApiRequest&, ApiReply& reply) {
    unsigned char bytes[CHALLENGE_LEN];
    if (RAND_bytes(bytes, CHALLENGE_LEN) != 1) return SYS_INTERNAL_NULL_INPUT_ERR;
    // The client copies the challenge as a string: keep zero bytes out of it.
    for (unsigned char& b : bytes)
        if (b == 0) b = 1;
    session.pendingChallenge().assign(reinterpret_cast<char*>(bytes), CHALLENGE_LEN);
    auto* out = static_cast<authRequestOut*>(std::calloc(1, sizeof(authRequestOut)));
    out->challenge = static_cast<char*>(std::malloc(CHALLENGE_LEN));
    std::memcpy(out->challenge, bytes, CHALLENGE_LEN);
    reply.setOutput(out);
    return 0;
}

// "name#zone" as the client sends it; an empty zone means the local zone.
void splitUserName(const std::string& text, const std::string& localZone, std::string& name, std::string& zone) {
    size_t hash = text.find('#');
    name = text.substr(0, hash);
    zone = hash == std::string::npos ? "" : text.substr(hash + 1);
    if (zone.empty()) zone = localZone;
}

// How often a connection waiting for its account's turn asks again: a
// success ends a turn long before its hold.
constexpr std::int64_t TURN_POLL_MS = 50;

// Waits for the account's turn to check a password, on the socket with
// nothing of the catalogue held; false when the client left or the server
// ends the connection first.
bool awaitLoginTurn(Session& session, Db& db, const std::string& account) {
    for (;;) {
        const std::int64_t now = loginBudgetNow();
        const std::int64_t next = takeLoginTurn(db, account, now);
        if (next == 0) return true;
        const auto wait = std::chrono::milliseconds(std::min(next - now, TURN_POLL_MS));
        if (!session.waitUnlessPeerLeaves(std::chrono::steady_clock::now() + wait)) return false;
    }
}

// Answers a wrong password after the account's wait, spent on the socket
// with nothing of the catalogue held.
int refuseLogin(Session& session, Db& db, const std::string& account) {
    const LoginFailure failure = recordLoginFailure(db, account, loginBudgetNow());
    writeLog(LOG_NOTICE, "login of %s from %s failed (%d in a row), answered after %lld ms", account.c_str(),
             session.peerAddress().c_str(), failure.inARow, static_cast<long long>(failure.waitMs));
    session.waitUnlessPeerLeaves(std::chrono::steady_clock::now() + std::chrono::milliseconds(failure.waitMs));
    return CAT_INVALID_AUTHENTICATION;
}

int authResponse(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto* in = static_cast<authResponseInp*>(request.inRecord);
    std::string challenge;
    challenge.swap(session.pendingChallenge());  // one response per challenge
    if (in == nullptr || in->response == nullptr || in->username == nullptr || challenge.size() != CHALLENGE_LEN)
        return CAT_INVALID_AUTHENTICATION;
    std::string name, zone;
    splitUserName(in->username, session.config().zone, name, zone);
    if (name != session.startupProxyUser() || zone != session.startupProxyZone()) {
        reply.addError("the login must be for the user of the connection");
        return CAT_INVALID_USER;
    }
    if (zone != session.config().zone) return CAT_INVALID_ZONE;
    const std::string account = name + "#" + zone;
    Db& db = session.catalogue().db();
    if (!awaitLoginTurn(session, db, account)) return CAT_INVALID_AUTHENTICATION;
    std::string password;
    int status = userPassword(db, session.secrets(), session.config(), name, password);
    // An unknown name fails as a wrong password does, so names cannot be probed.
    if (status == CAT_INVALID_USER) return refuseLogin(session, db, account);
    if (status < 0) return status;
    unsigned char expected[RESPONSE_LEN];
    challengeResponse(reinterpret_cast<const unsigned char*>(challenge.data()), password.c_str(), expected);
    OPENSSL_cleanse(password.data(), password.size());
    if (CRYPTO_memcmp(expected, in->response, RESPONSE_LEN) != 0) return refuseLogin(session, db, account);
    recordLoginSuccess(db, account);
    auto proxy = findUser(db, name, zone);
    auto client = findUser(db, session.startupClientUser(), session.startupClientZone());
    if (!proxy || !client || client->type == "koltgroup") return CAT_INVALID_CLIENT_USER;
    if (client->id != proxy->id && proxy->type != "koltadmin") {
        reply.addError("only an administrator may act for another user");
        return CAT_INSUFFICIENT_PRIVILEGE_LEVEL;
    }
    return session.setAuthenticated(identityOf(db, *proxy, *client), reply);
}

}  // namespace

void challengeResponse(const unsigned char* challenge, const char* password, unsigned char response[16]) {
    unsigned char md5Buf[CHALLENGE_LEN + MAX_PASSWORD_LEN + 2] = {};
    size_t challengeLen = 0;
    while (challengeLen < CHALLENGE_LEN && challenge[challengeLen] != 0) ++challengeLen;
    std::memcpy(md5Buf, challenge, challengeLen);
    std::strncpy(reinterpret_cast<char*>(md5Buf) + CHALLENGE_LEN, password, MAX_PASSWORD_LEN);
    unsigned int len = 0;
    EVP_Digest(md5Buf, CHALLENGE_LEN + MAX_PASSWORD_LEN, response, &len, EVP_md5(), nullptr);
    for (int i = 0; i < RESPONSE_LEN; ++i)
        if (response[i] == 0) response[i] = 1;
    OPENSSL_cleanse(md5Buf, sizeof md5Buf);
}

void registerAuthHandlers(Dispatcher& dispatcher) {
    dispatcher.add(AUTH_REQUEST_AN, authRequest);
    dispatcher.add(AUTH_RESPONSE_AN, authResponse);
}
