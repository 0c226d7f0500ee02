/*
 * Turns an absent or empty directory into the root of one more server of an existing zone. The
 * catalogue is read first, so a zone or administrator that cannot be found ends the join before
 * the disk is touched. Then the root, vault, key file and configuration are made, and last the key
 * is tried on the administrator's stored password; a failure in these steps passes through one
 * clean-up.
 */
#include "server/zone/zone_join.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/error_codes.h"
#include "server/access/passwords.h"
#include "server/access/secret_store.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/postgres_engine.h"

namespace fs = std::filesystem;

namespace {

int fail(std::string& error, const std::string& text, int status) {
    error = text;
    return status;
}

// The local zone and its first administrator, as the catalogue knows them.
int readZone(Db& db, ServerConfig& c, std::string& error) {
    auto zone = db.prepare("SELECT zone_name FROM zones WHERE zone_type = 'local' ORDER BY zone_id LIMIT 1");
    if (!zone.step()) return fail(error, "the catalogue holds no zone", CAT_INVALID_ARGUMENT);
    c.zone = zone.text(0);
    auto admin = db.prepare(
        "SELECT user_name FROM users WHERE zone_name = ? AND user_type = 'koltadmin' ORDER BY user_id LIMIT 1");
    admin.bindAll(c.zone);
    if (!admin.step()) return fail(error, "the catalogue holds no administrator", CAT_INVALID_ARGUMENT);
    c.adminName = admin.text(0);
    return 0;
}

int prepareRoot(const ServerConfig& c, const std::string& key, std::string& error) {
    std::error_code ec;
    // create_directories returns false for a directory that is already there, so an existing empty
    // root has to be told apart by exists first.
    if (!fs::exists(c.root, ec) && !fs::create_directories(c.root, ec))
        return fail(error, "cannot create " + c.root + ": " + ec.message(), UNIX_FILE_MKDIR_ERR);
    ::chmod(c.root.c_str(), 0700);
    if (!fs::create_directory(c.vaultRoot(), ec))
        return fail(error, "cannot create the vault: " + ec.message(), UNIX_FILE_MKDIR_ERR);
    int status = SecretStore::installKeyFile(c.keyPath(), key, error);
    if (status < 0) return status;
    if ((status = writeServerConfig(c)) < 0) return fail(error, "cannot write " + c.configPath(), status);
    return 0;
}

}  // namespace

int joinRoot(const ServerConfig& config, const std::string& key, std::string& error) {
    // A copy, since readZone fills in the zone and administrator names for prepareRoot and
    // userPassword.
    ServerConfig c = config;
    if (!isPostgresLocation(c.catalogue))
        return fail(error, "joining needs a postgresql:// catalogue", CAT_INVALID_ARGUMENT);
    if (postgresUrlHasPassword(c.catalogue))
        return fail(error, "the catalogue URL holds a password: keep it in a password file (PGPASSFILE) instead",
                    CAT_INVALID_ARGUMENT);
    std::error_code ec;
    if (fs::exists(c.root, ec) && !(fs::is_directory(c.root, ec) && fs::is_empty(c.root, ec)))
        return fail(error, c.root + " exists and is not an empty directory", SYS_INVALID_FILE_PATH);
    // Taken before prepareRoot makes the directory: it decides whether a failure removes the root
    // or only empties one that was there before.
    const bool created = !fs::exists(c.root, ec);
    int status = 0;
    try {
        Db db(c.catalogue);
        // Returns past the clean-up, as nothing has been made on disk yet.
        if ((status = readZone(db, c, error)) < 0) return status;
        if ((status = prepareRoot(c, key, error)) == 0) {
            // The installed key file is read back, so the check covers the file as written and not
            // just the string in key.
            SecretStore store;
            std::string password;
            if ((status = SecretStore::load(c.keyPath(), store, error)) == 0 &&
                userPassword(db, store, c, c.adminName, password) < 0)
                status = fail(error, "the key is not the zone's: it does not open its administrator's password",
                              CAT_PASSWORD_ENCODING_ERROR);
        }
    } catch (const CatalogueError& e) {
        status = fail(error, std::string("cannot read the catalogue: ") + e.what(), e.status);
    }
    if (status < 0) {
        if (created)
            fs::remove_all(c.root, ec);
        else
            for (const auto& entry : fs::directory_iterator(c.root, ec)) fs::remove_all(entry.path(), ec);
    }
    return status;
}
