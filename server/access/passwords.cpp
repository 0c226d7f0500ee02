/*
 * Checks, seals and reads back users' passwords. setUserPassword validates the text, finds the
 * user inside a transaction and has storePassword write the sealed bytes; userPassword reads them
 * and opens them again. storePassword itself neither validates nor commits.
 */
#include "server/access/passwords.h"

#include <vector>

#include "core/error_codes.h"
#include "server/access/secret_store.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"

namespace {

// Sealing and opening must both use this text, because it is authenticated with the password:
// bytes sealed for one user do not open under another name or zone.
std::string account(const std::string& name, const std::string& zone) { return name + "#" + zone; }

}  // namespace

bool isValidPassword(const std::string& password) {
    // The limit counts bytes, so a UTF-8 character outside ASCII uses up more than one of the 50.
    if (password.empty() || password.size() > 50) return false;
    // Read as unsigned, since a signed char would make bytes from 0x80 up negative and have them
    // refused as control characters.
    for (unsigned char ch : password)
        if (ch < 0x20 || ch == 0x7f) return false;
    return true;
}

void storePassword(Db& db, const SecretStore& store, std::int64_t userId, const std::string& name,
                   const std::string& zone, const std::string& password) {
    std::vector<unsigned char> sealed = store.seal(password, account(name, zone));
    db.prepare("UPDATE users SET password = ?, modify_ts = ? WHERE user_id = ?")
        .bindBlob(1, sealed)
        .bind(2, catalogueNow())
        .bind(3, userId)
        .run();
}

int setUserPassword(Db& db, const SecretStore& store, const ServerConfig& c, const std::string& name,
                    const std::string& password, std::string& error) {
    if (!isValidPassword(password)) {
        error = "the password must be 1 to 50 printable characters";
        return CAT_INVALID_ARGUMENT;
    }
    try {
        Transaction tx(db, {"user " + name});
        auto user = findUser(db, name, c.zone);
        // Groups have rows among the users too, but are answered like an unknown name.
        if (!user || user->type == "koltgroup") {
            error = "no such user: " + name;
            return CAT_INVALID_USER;
        }
        storePassword(db, store, user->id, name, c.zone, password);
        tx.commit();
        return 0;
    } catch (const CatalogueError& e) {
        error = e.what();
        return e.status;
    }
}

int userPassword(Db& db, const SecretStore& store, const ServerConfig& c, const std::string& name,
                 std::string& password) {
    auto s =
        db.prepare("SELECT password FROM users WHERE user_name = ? AND zone_name = ? AND user_type <> 'koltgroup'");
    s.bindAll(name, c.zone);
    // An unknown name, a group and a user with no stored password all give the same status.
    if (!s.step() || s.isNull(0)) return CAT_INVALID_USER;
    return store.open(s.blob(0), account(name, c.zone), password);
}
