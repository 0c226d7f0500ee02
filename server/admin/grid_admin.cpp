/*
 * Sets up a server root and edits the users, groups, resources and special collections of its
 * catalogue. Arguments are checked first; changes to an existing catalogue then run through
 * inTransaction, whose body reads the current rows, refuses through fail or inserts, and is
 * committed only on a status of zero or more. The keys handed to it put users and groups in one
 * set of names, resources and resource groups in another. initRoot differs: it makes files as well
 * as rows, and removes the files itself when a step fails.
 */
#include "server/admin/grid_admin.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/error_codes.h"
#include "core/gcc12_restrict.h"
#include "core/spec_coll_class.h"
#include "server/access/access.h"
#include "server/access/passwords.h"
#include "server/access/secret_store.h"
#include "server/base/config.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"
#include "server/catalogue/postgres_engine.h"
#include "server/catalogue/schema.h"

namespace fs = std::filesystem;

namespace {

// Groups are rows of the same table, told apart only by the type 'koltgroup', so this serves
// makeGroup as well as makeUser. The new id comes back from the insert itself, ready for the
// password, membership and collection rows.
std::int64_t insertUserRow(Db& db, const std::string& name, const std::string& zone, const std::string& type) {
    const std::int64_t now = catalogueNow();
    return db
        .prepare(
            "INSERT INTO users(user_name, zone_name, user_type, create_ts, modify_ts) VALUES(?,?,?,?,?) "
            "RETURNING user_id")
        .bindAll(name, zone, type, now, now)
        .returnedId();
}

void addMember(Db& db, std::int64_t groupId, std::int64_t userId) {
    db.prepare("INSERT INTO group_members(group_id, user_id) VALUES(?, ?)").bindAll(groupId, userId).run();
}

void insertResourceRow(Db& db, const std::string& name, const std::string& zone, const std::string& host,
                       const std::string& vault) {
    const std::int64_t now = catalogueNow();
    db.prepare(
          "INSERT INTO resources(resc_name, zone_name, resc_type, resc_class, location, vault_path, create_ts, "
          "modify_ts) VALUES(?, ?, 'unix file system', 'cache', ?, ?, ?, ?)")
        .bindAll(name, zone, host, vault, now, now)
        .run();
}

CollectionRow collectionOf(const std::string& path, const std::string& owner, const std::string& zone) {
    CollectionRow row;
    row.name = path;
    row.owner = owner;
    row.ownerZone = zone;
    return row;
}

// Gives 0 when the catalogue has no public group, which makeUser takes as a sign to skip the
// membership.
std::int64_t publicGroupId(Db& db) {
    auto s = db.prepare("SELECT user_id FROM users WHERE user_name = 'public' AND user_type = 'koltgroup'");
    return s.step() ? s.int64(0) : 0;
}

int fail(std::string& error, const std::string& text, int status) {
    error = text;
    return status;
}

// Runs body inside one transaction of the rows it names; catalogue errors
// become a status. A writer of other rows that took a unique name first
// (a user's home, say) makes body run once more, to give the answer it
// gives when the name is already taken.
template <class Body>
int inTransaction(Db& db, const std::vector<std::string>& names, std::string& error, Body body) {
    // At most three runs: attempts 0 and 1 are repeated after a name clash, the third reports it.
    // Each run starts in a new Transaction, so body must read its rows afresh and keep nothing
    // from an earlier run.
    for (int attempt = 0;; ++attempt) {
        try {
            Transaction tx(db, names);
            int status = body();
            // A refusal leaves before commit, so rows that body has inserted by then are not kept.
            if (status < 0) return status;
            tx.commit();
            return status;
        } catch (const CatalogueError& e) {
            if (e.status == CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME && attempt < 2) continue;
            error = e.what();
            return e.status;
        }
    }
}

// The prefixes keep a user and a resource of one name from sharing a key, and neither can equal a
// collection's key, which is a path beginning with '/'.
std::string userKey(const std::string& name) { return "user " + name; }
std::string resourceKey(const std::string& name) { return "resource " + name; }

// True when the database has a catalogue's zones table already.
bool holdsCatalogue(Db& db) {
    try {
        db.prepare("SELECT 1 FROM zones LIMIT 1").step();
        return true;
    } catch (const CatalogueError&) {
        return false;
    }
}

bool isEmptyOrMissingDir(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return true;
    return fs::is_directory(path, ec) && fs::is_empty(path, ec);
}

// Fills a new catalogue: the schema first, then the first rows in one transaction, so a failure
// part way leaves no half-made zone. The public group and the administrator come before the
// collections because those need their ids. Errors leave as CatalogueError, which initRoot turns
// into a status.
NIMBO_GCC12_FALSE_RESTRICT_BEGIN
int populateCatalogue(Db& db, const SecretStore& store, const ServerConfig& c, const std::string& adminPassword) {
    createSchema(db);
    Transaction tx(db);
    const std::int64_t now = catalogueNow();
    db.prepare("INSERT INTO zones(zone_name, zone_type, create_ts, modify_ts) VALUES(?, 'local', ?, ?)")
        .bindAll(c.zone, now, now)
        .run();
    const std::int64_t publicId = insertUserRow(db, "public", c.zone, "koltgroup");
    const std::int64_t adminId = insertUserRow(db, c.adminName, c.zone, "koltadmin");
    storePassword(db, store, adminId, c.adminName, c.zone, adminPassword);
    addMember(db, publicId, adminId);
    const std::string z = "/" + c.zone;
    // Parents stand before their children; for a zone z1 the order is /, /z1, /z1/home, /z1/trash,
    // /z1/trash/home.
    for (const std::string& path : {std::string("/"), z, z + "/home", z + "/trash", z + "/trash/home"}) {
        CollectionRow row = collectionOf(path, c.adminName, c.zone);
        // The root has no collection above it and is stored as its own parent.
        if (path == "/") row.parent = "/";
        std::int64_t id = insertCollection(db, row, adminId);
        setAccess(db, id, publicId, AccessLevel::Read);  // the skeleton is browsable by everyone
    }
    for (const std::string& path : {z + "/home/" + c.adminName, z + "/trash/home/" + c.adminName})
        insertCollection(db, collectionOf(path, c.adminName, c.zone), adminId);
    insertResourceRow(db, c.defaultResource, c.zone, c.host, c.vaultRoot());
    tx.commit();
    return 0;
}
NIMBO_GCC12_FALSE_RESTRICT_END

}  // namespace

// Length counts bytes, so 63 pass and 64 fail. The unsigned type matters: as a negative signed
// char, a UTF-8 byte above 0x7f would fall under the 0x20 test and be refused. '#' is barred
// because it separates name and zone in an account, '/' because names become parts of logical
// paths.
bool isValidName(const std::string& name) {
    if (name.empty() || name.size() >= 64) return false;
    for (unsigned char ch : name)
        if (ch <= 0x20 || ch == 0x7f || ch == '/' || ch == '#' || ch == '\'' || ch == '"' || ch == '\\') return false;
    return true;
}

// The argument checks run before anything is written. Then come directory, vault, configuration,
// key and catalogue; the catalogue is last because storing the administrator's password needs the
// loaded key.
int initRoot(const ServerConfig& c, const std::string& adminPassword, std::string& error) {
    if (!isValidName(c.zone)) return fail(error, "invalid zone name: " + c.zone, SYS_INVALID_ZONE_NAME);
    if (!isValidName(c.adminName)) return fail(error, "invalid administrator name: " + c.adminName, CAT_INVALID_USER);
    if (!isValidPassword(adminPassword))
        return fail(error, "the administrator password must be 1 to 50 printable characters", CAT_INVALID_ARGUMENT);
    if (c.port < 0 || c.port > 65535) return fail(error, "invalid port", SYS_INVALID_SERVER_HOST);
    if (!isEmptyOrMissingDir(c.root))
        return fail(error, c.root + " exists and is not an empty directory", SYS_INVALID_FILE_PATH);
    if (isPostgresLocation(c.catalogue) && postgresUrlHasPassword(c.catalogue))
        return fail(error, "the catalogue URL holds a password: keep it in a password file (PGPASSFILE) instead",
                    CAT_INVALID_ARGUMENT);

    std::error_code ec;
    const bool created = !fs::exists(c.root, ec);
    // A root made here goes entirely, while one that was there keeps its directory and loses its
    // content. That is right only because the check above found it empty.
    auto undo = [&]() {
        if (created) {
            fs::remove_all(c.root, ec);
        } else {
            for (const auto& entry : fs::directory_iterator(c.root, ec)) fs::remove_all(entry.path(), ec);
        }
    };
    if (created && !fs::create_directories(c.root, ec))
        return fail(error, "cannot create " + c.root + ": " + ec.message(), UNIX_FILE_MKDIR_ERR);
    ::chmod(c.root.c_str(), 0700);
    if (!fs::create_directory(c.vaultRoot(), ec)) {
        undo();
        return fail(error, "cannot create the vault: " + ec.message(), UNIX_FILE_MKDIR_ERR);
    }
    int status = writeServerConfig(c);
    if (status < 0) {
        undo();
        return fail(error, "cannot write " + c.configPath(), status);
    }
    SecretStore store;
    // The key is read back from its file, so the password is sealed with the same key that a later
    // load gets.
    if ((status = SecretStore::createKeyFile(c.keyPath(), error)) < 0 ||
        (status = SecretStore::load(c.keyPath(), store, error)) < 0) {
        undo();
        return status;
    }
    try {
        Db db(c.cataloguePath(), true);
        // A PostgreSQL catalogue lives outside root and can hold a zone even when root is new;
        // undo removes only the files, and that zone's rows stay untouched.
        if (holdsCatalogue(db)) {
            undo();
            return fail(error, "the catalogue database holds a zone already (init --join serves it)",
                        CAT_INVALID_ARGUMENT);
        }
        populateCatalogue(db, store, c, adminPassword);
    } catch (const CatalogueError& e) {
        undo();
        return fail(error, std::string("cannot create the catalogue: ") + e.what(), e.status);
    }
    return 0;
}

int makeUser(Db& db, const SecretStore& store, const ServerConfig& c, const std::string& name, const std::string& type,
             const std::string& password, std::string& error) {
    if (!isValidName(name)) return fail(error, "invalid user name: " + name, CAT_INVALID_USER);
    if (type != "koltuser" && type != "koltadmin")
        return fail(error, "user type must be koltuser or koltadmin", CAT_INVALID_USER_TYPE);
    if (!isValidPassword(password))
        return fail(error, "the password must be 1 to 50 printable characters", CAT_INVALID_ARGUMENT);
    const std::string home = "/" + c.zone + "/home/" + name, trash = "/" + c.zone + "/trash/home/" + name;
    // Both paths are named as well as the user, since another writer could be creating a
    // collection there.
    return inTransaction(db, {userKey(name), home, trash}, error, [&]() {
        if (findUser(db, name, c.zone))
            return fail(error, "user or group exists: " + name, CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME);
        const std::int64_t id = insertUserRow(db, name, c.zone, type);
        storePassword(db, store, id, name, c.zone, password);
        if (std::int64_t pub = publicGroupId(db)) addMember(db, pub, id);
        for (const std::string& path : {home, trash}) {
            if (findCollection(db, path))
                return fail(error, "collection exists: " + path, CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME);
            insertCollection(db, collectionOf(path, name, c.zone), id);
        }
        return 0;
    });
}

int makeGroup(Db& db, const ServerConfig& c, const std::string& group, std::string& error) {
    if (!isValidName(group)) return fail(error, "invalid group name: " + group, CAT_INVALID_GROUP);
    // Uses userKey because a group is a row of users: a user and a group of one name meet at the
    // same key.
    return inTransaction(db, {userKey(group)}, error, [&]() {
        if (findUser(db, group, c.zone))
            return fail(error, "user or group exists: " + group, CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME);
        insertUserRow(db, group, c.zone, "koltgroup");
        return 0;
    });
}

int addToGroup(Db& db, const ServerConfig& c, const std::string& group, const std::string& user, std::string& error) {
    return inTransaction(db, {userKey(group), userKey(user)}, error, [&]() {
        auto g = findUser(db, group, c.zone);
        if (!g || g->type != "koltgroup") return fail(error, "no such group: " + group, CAT_INVALID_GROUP);
        auto u = findUser(db, user, c.zone);
        // A group is refused as a member, so groups do not nest.
        if (!u || u->type == "koltgroup") return fail(error, "no such user: " + user, CAT_INVALID_USER);
        auto s = db.prepare("SELECT 1 FROM group_members WHERE group_id = ? AND user_id = ?");
        s.bindAll(g->id, u->id);
        if (s.step()) return fail(error, user + " is already in " + group, CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME);
        addMember(db, g->id, u->id);
        return 0;
    });
}

int makeResource(Db& db, const ServerConfig& c, const std::string& name, const std::string& vaultDir,
                 const std::string& host, std::string& error) {
    if (!isValidName(name)) return fail(error, "invalid resource name: " + name, CAT_INVALID_RESOURCE);
    // With root /srv/k and name disk2 an empty vaultDir gives /srv/k/vault-disk2; a relative one
    // is refused by the next check, as is a default made from a relative root.
    std::string vault = vaultDir.empty() ? c.root + "/vault-" + name : vaultDir;
    if (vault.empty() || vault[0] != '/')
        return fail(error, "the vault must be an absolute directory path", CAT_INVALID_RESOURCE_VAULT_PATH);
    // The vault of another host's resource is that host's to make, at its
    // server's first write; this file system may not even show it.
    const bool onThisHost = host.empty() || host == c.host;
    std::error_code ec;
    const bool vaultExisted = onThisHost && fs::exists(vault, ec);
    if (vaultExisted && !fs::is_directory(vault, ec))
        return fail(error, vault + " is not a directory", CAT_INVALID_RESOURCE_VAULT_PATH);
    return inTransaction(db, {resourceKey(name)}, error, [&]() {
        // A resource group of this name counts as well, and makeResourceGroup checks the other way
        // round, so one name means one or the other.
        if (findResource(db, name) || resourceGroupExists(db, name))
            return fail(error, "resource exists: " + name, CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME);
        if (onThisHost && !vaultExisted && !fs::create_directories(vault, ec))
            return fail(error, "cannot create " + vault + ": " + ec.message(), UNIX_FILE_MKDIR_ERR);
        insertResourceRow(db, name, c.zone, host.empty() ? c.host : host, vault);
        return 0;
    });
}

int makeResourceGroup(Db& db, const std::string& group, const std::vector<std::string>& members, std::string& error) {
    if (!isValidName(group)) return fail(error, "invalid resource group name: " + group, CAT_INVALID_RESOURCE);
    if (members.empty()) return fail(error, "a resource group needs at least one resource", CAT_INVALID_ARGUMENT);
    std::vector<std::string> names{resourceKey(group)};
    for (const std::string& m : members) names.push_back(resourceKey(m));
    return inTransaction(db, names, error, [&]() {
        if (resourceGroupExists(db, group) || findResource(db, group))
            return fail(error, "resource or group exists: " + group, CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME);
        const std::int64_t gid =
            db.prepare("INSERT INTO resc_groups(group_name) VALUES(?) RETURNING group_id").bindAll(group).returnedId();
        for (const std::string& m : members) {
            auto r = findResource(db, m);
            if (!r) return fail(error, "no such resource: " + m, CAT_INVALID_RESOURCE);
            // Sees rows inserted earlier in this transaction: for members a, b, a the third turn
            // finds the row of the first and refuses the list.
            auto s = db.prepare("SELECT 1 FROM resc_group_members WHERE group_id = ? AND resc_id = ?");
            s.bindAll(gid, r->id);
            if (s.step()) return fail(error, "resource listed twice: " + m, CAT_INVALID_ARGUMENT);
            db.prepare("INSERT INTO resc_group_members(group_id, resc_id) VALUES(?, ?)").bindAll(gid, r->id).run();
        }
        return 0;
    });
}

namespace {

// Shared last step of makeMount and makeLink, which differ here only in the type and the two info
// texts. The path must be free and lie under an existing parent; '/' is refused at once.
int makeSpecialCollection(Db& db, const ServerConfig& c, const std::string& collection, const std::string& type,
                          const std::string& info1, const std::string& info2, std::string& error) {
    std::string path;
    if (normaliseLogicalPath(collection, path) < 0 || path == "/")
        return fail(error, "invalid collection path: " + collection, USER_INPUT_PATH_ERR);
    return inTransaction(db, {path}, error, [&]() {
        auto parent = findCollection(db, parentPath(path));
        if (!parent)
            return fail(error, "parent collection does not exist: " + parentPath(path), CAT_UNKNOWN_COLLECTION);
        if (findCollection(db, path) || !findReplicas(db, path).empty())
            return fail(error, "name is taken: " + path, CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME);
        auto admin = findUser(db, c.adminName, c.zone);
        CollectionRow row = collectionOf(path, c.adminName, c.zone);
        row.type = type;
        row.info1 = info1;
        row.info2 = info2;
        // Owned by the configured administrator, whoever asked; 0 is passed when that user has no
        // row.
        const std::int64_t id = insertCollection(db, row, admin ? admin->id : 0);
        // Runs after the insert because it needs the new collection's id; the access is taken from
        // the parent, not set up here.
        copyAccess(db, parent->id, id);
        return 0;
    });
}

}  // namespace

// info1 holds the directory in canonical form, with symbolic links resolved, so a later change of
// such a link does not move the mount; info2 holds the default resource.
int makeMount(Db& db, const ServerConfig& c, const std::string& collection, const std::string& directory,
              std::string& error) {
    std::error_code ec;
    if (directory.empty() || directory[0] != '/' || !fs::is_directory(directory, ec))
        return fail(error, "the mounted directory must be an existing absolute path: " + directory,
                    SYS_INVALID_FILE_PATH);
    return makeSpecialCollection(db, c, collection, MOUNT_POINT_T, fs::weakly_canonical(directory, ec).string(),
                                 c.defaultResource, error);
}

int makeLink(Db& db, const ServerConfig& c, const std::string& collection, const std::string& target,
             std::string& error) {
    std::string targetPath;
    if (normaliseLogicalPath(target, targetPath) < 0)
        return fail(error, "invalid link target: " + target, USER_INPUT_PATH_ERR);
    if (!findCollection(db, targetPath))
        return fail(error, "link target is not a collection: " + targetPath, CAT_UNKNOWN_COLLECTION);
    std::string path;
    // Refuses a link inside its own target: /z/a/b pointing at /z/a would lead back to itself. A
    // collection path that does not normalise skips this test and is refused in
    // makeSpecialCollection.
    if (normaliseLogicalPath(collection, path) == 0 && isSameOrBelow(path, targetPath))
        return fail(error, "a link cannot point at itself or an ancestor", CAT_RECURSIVE_MOVE);
    return makeSpecialCollection(db, c, collection, LINK_POINT_T, targetPath, "", error);
}
