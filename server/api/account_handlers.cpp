/*
 * Answers three API requests: a password change, the deletion of a pending rule and a fixed host
 * answer for puts. The first two act for the session's identity: a client user may touch only what
 * is its own, an administrator also what belongs to others. Each handler returns a status, and
 * registerAccountHandlers ties them to their request numbers in the dispatcher.
 */
#include "server/api/account_handlers.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/records.h"
#include "core/scramble.h"
#include "server/access/passwords.h"
#include "server/base/config.h"
#include "server/base/record_text.h"
#include "server/catalogue/catalogue.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"

namespace {

int userAdmin(Session& session, const ApiRequest& request, ApiReply& reply) {
    const auto* in = static_cast<const userAdminInp*>(request.inRecord);
    if (pointerText(in->arg0) != "userpw") return SYS_NOT_SUPPORTED;
    const Identity& who = session.identity();
    const std::string user = pointerText(in->arg1), field = pointerText(in->arg2), scrambled = pointerText(in->arg3);
    if (field != "password") return CAT_INVALID_ARGUMENT;
    if (user != who.clientUser && !who.isAdmin()) return CAT_NO_ACCESS_PERMISSION;
    if (scrambled.empty() || scrambled.size() > MAX_PASSWORD_LEN) return CAT_PASSWORD_ENCODING_ERROR;
    Db& db = session.catalogue().db();
    // The new password comes scrambled with the password of the logged-in user.
    std::string key;
    // The key is the proxy user's password even when the change is for another account: an
    // administrator alice who sets bob's password scrambles it with her own.
    int status = userPassword(db, session.secrets(), session.config(), who.proxyUser, key);
    if (status < 0) return status;
    // One byte more than the input leaves room for a terminating zero; the resize below then cuts
    // the buffer to the text before the first zero.
    std::string plain(scrambled.size() + 1, '\0');
    unscramblePasswordChange(scrambled.c_str(), key.c_str(), plain.data());
    OPENSSL_cleanse(key.data(), key.size());
    plain.resize(std::strlen(plain.c_str()));
    std::string error;
    status = setUserPassword(db, session.secrets(), session.config(), user, plain, error);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (status < 0) reply.addError(error);
    return status;
}

int ruleExecDel(Session& session, const ApiRequest& request, ApiReply&) {
    const auto* in = static_cast<const RULE_EXEC_DEL_INP*>(request.inRecord);
    char* end = nullptr;
    const long long id = std::strtoll(in->ruleExecId, &end, 10);
    // strtoll leaves end at the first character it cannot use, so '12x' is refused at the x. An
    // empty text would pass that test and read as 0, hence its own check.
    if (in->ruleExecId[0] == '\0' || end == nullptr || *end != '\0') return CAT_INVALID_ARGUMENT;
    Db& db = session.catalogue().db();
    Transaction tx(db, {});
    auto s = db.prepare("SELECT user_name FROM pending_rules WHERE rule_id = ?");
    s.bindAll(static_cast<std::int64_t>(id));
    if (!s.step()) return CAT_NO_ROWS_FOUND;
    const Identity& who = session.identity();
    if (s.text(0) != who.clientUser && !who.isAdmin()) return CAT_NO_ROWS_FOUND;  // others' rules are not there
    db.prepare("DELETE FROM pending_rules WHERE rule_id = ?").bindAll(static_cast<std::int64_t>(id)).run();
    if (db.changes() == 0) return CAT_NO_ROWS_FOUND;  // another session deleted it first
    tx.commit();
    return 0;
}

int getHostForPut(Session&, const ApiRequest&, ApiReply& reply) {
    // A STR_PI record is the bare string.
    char* answer = static_cast<char*>(std::malloc(sizeof "thisAddress"));
    // sizeof of the literal includes its terminating zero: 12 bytes for 11 letters.
    std::memcpy(answer, "thisAddress", sizeof "thisAddress");
    reply.setPlainOutput(answer);
    return 0;
}

}  // namespace

void registerAccountHandlers(Dispatcher& dispatcher) {
    dispatcher.add(USER_ADMIN_AN, userAdmin);
    dispatcher.add(RULE_EXEC_DEL_AN, ruleExecDel);
    dispatcher.add(GET_HOST_FOR_PUT_AN, getHostForPut);
}
