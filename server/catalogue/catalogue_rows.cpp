/*
 * Turns catalogue tables into row structs and back, with SQL run on the Db connection the caller
 * passes in. Lookups bind their keys, step the statement and copy columns by position, so each
 * column list and its reader must keep the same order. Absence is an ordinary result here: an
 * empty optional, an empty vector or false. No function opens a transaction, so those that run
 * several statements are atomic only inside one the caller holds.
 */
#include "server/catalogue/catalogue_rows.h"

#include "core/error_codes.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"

// Position is the contract with readReplicaAt: 22 columns, at offsets 0 to 21. A column added,
// removed or moved here needs the same change there, and shifts what a caller selects after them.
const char* const kReplicaColumns =
    "d.row_id, d.data_id, d.coll_id, c.coll_name, d.data_name, d.repl_num, d.version, d.data_type, d.data_size, "
    "d.resc_group_name, d.resc_name, d.data_path, d.owner_name, d.owner_zone, d.repl_status, d.data_status, "
    "d.checksum, d.expiry, d.comments, d.create_ts, d.modify_ts, d.data_mode";

// The offset lets a query select columns of its own in front: with first = 2, row_id is read from
// column 2 and data_mode from column 23.
ReplicaRow readReplicaAt(const Statement& s, int first) {
    ReplicaRow r;
    r.rowId = s.int64(first + 0);
    r.dataId = s.int64(first + 1);
    r.collId = s.int64(first + 2);
    r.collName = s.text(first + 3);
    r.dataName = s.text(first + 4);
    r.replNum = static_cast<int>(s.int64(first + 5));
    r.version = s.text(first + 6);
    r.dataType = s.text(first + 7);
    r.size = s.int64(first + 8);
    r.rescGroup = s.text(first + 9);
    r.rescName = s.text(first + 10);
    r.physicalPath = s.text(first + 11);
    r.owner = s.text(first + 12);
    r.ownerZone = s.text(first + 13);
    r.replStatus = static_cast<int>(s.int64(first + 14));
    r.status = s.text(first + 15);
    r.checksum = s.text(first + 16);
    r.expiry = s.text(first + 17);
    r.comments = s.text(first + 18);
    r.createTime = s.int64(first + 19);
    r.modifyTime = s.int64(first + 20);
    r.dataMode = s.text(first + 21);
    return r;
}

namespace {

// Read by position in readCollection. The names carry no table alias, so they suit a query on
// collections alone; joined with data_objects, coll_id would be ambiguous.
const char* kCollColumns =
    "coll_id, coll_name, parent_name, owner_name, owner_zone, inheritance, coll_type, info1, info2, create_ts, "
    "modify_ts";

CollectionRow readCollection(const Statement& s) {
    CollectionRow r;
    r.id = s.int64(0);
    r.name = s.text(1);
    r.parent = s.text(2);
    r.owner = s.text(3);
    r.ownerZone = s.text(4);
    r.inheritance = s.text(5);
    r.type = s.text(6);
    r.info1 = s.text(7);
    r.info2 = s.text(8);
    r.createTime = s.int64(9);
    r.modifyTime = s.int64(10);
    return r;
}

// Expects the parameters to be bound already. A query without rows gives an empty vector, so an
// unknown path or id is not an error.
std::vector<ReplicaRow> collectReplicas(Statement& s) {
    std::vector<ReplicaRow> rows;
    while (s.step()) rows.push_back(readReplicaAt(s, 0));
    return rows;
}

}  // namespace

// Collections and data objects draw from this one sequence because access and metadata rows name
// their object by id alone; two objects with the same id would share permissions.
std::int64_t newObjectId(Db& db) {
    return db.prepare("INSERT INTO object_ids DEFAULT VALUES RETURNING id").returnedId();
}

std::optional<CollectionRow> findCollection(Db& db, const std::string& path) {
    auto s = db.prepare(std::string("SELECT ") + kCollColumns + " FROM collections WHERE coll_name = ?");
    s.bindAll(path);
    if (!s.step()) return std::nullopt;
    return readCollection(s);
}

std::int64_t insertCollection(Db& db, CollectionRow row, std::int64_t ownerUserId) {
    // The check and the insert are separate statements. Only a write transaction covering this
    // path keeps another writer from taking the name in between.
    if (findCollection(db, row.name))
        throw CatalogueError(CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME, "collection exists: " + row.name);
    row.id = insertFreeCollection(db, row);
    // An owner id of 0 creates the collection without any permission row.
    if (ownerUserId != 0) setAccess(db, row.id, ownerUserId, AccessLevel::Own);
    return row.id;
}

// The row is a copy, so the values filled in here do not reach the caller's struct; the id comes
// back only as the return value.
std::int64_t insertFreeCollection(Db& db, CollectionRow row) {
    if (row.id == 0) row.id = newObjectId(db);
    if (row.parent.empty()) row.parent = parentPath(row.name);
    if (row.createTime == 0) row.createTime = catalogueNow();
    // Must follow the line above, since it copies the creation time just settled. With both times
    // 0, one clock reading serves both; with createTime 500 and modifyTime 0, both become 500.
    if (row.modifyTime == 0) row.modifyTime = row.createTime;
    db.prepare(
          "INSERT INTO collections(coll_id, coll_name, parent_name, owner_name, owner_zone, inheritance, coll_type, "
          "info1, info2, create_ts, modify_ts) VALUES(?,?,?,?,?,?,?,?,?,?,?)")
        .bindAll(row.id, row.name, row.parent, row.owner, row.ownerZone, row.inheritance, row.type, row.info1,
                 row.info2, row.createTime, row.modifyTime)
        .run();
    return row.id;
}

bool collectionHasChildren(Db& db, const std::string& path) {
    // The root collection is stored with "/" as its own parent, so without the coll_name condition
    // an empty root would count as its own child.
    auto sub = db.prepare("SELECT 1 FROM collections WHERE parent_name = ? AND coll_name <> '/' LIMIT 1");
    sub.bindAll(path);
    if (sub.step()) return true;
    auto data = db.prepare(
        "SELECT 1 FROM data_objects d JOIN collections c ON c.coll_id = d.coll_id WHERE c.coll_name = ? LIMIT 1");
    data.bindAll(path);
    return data.step();
}

std::vector<ReplicaRow> findReplicas(Db& db, const std::string& path) {
    auto s = db.prepare(std::string("SELECT ") + kReplicaColumns +
                        " FROM data_objects d JOIN collections c ON c.coll_id = d.coll_id"
                        " WHERE c.coll_name = ? AND d.data_name = ? ORDER BY d.repl_num");
    // Data objects store no full path, so it is split: "/a/b/f" looks for data_name "f" in the
    // collection "/a/b".
    s.bindAll(parentPath(path), leafName(path));
    return collectReplicas(s);
}

std::vector<ReplicaRow> findReplicasById(Db& db, std::int64_t dataId) {
    // The inner join supplies collName, and it also means that a replica whose coll_id matches no
    // collection is not returned.
    auto s = db.prepare(std::string("SELECT ") + kReplicaColumns +
                        " FROM data_objects d JOIN collections c ON c.coll_id = d.coll_id"
                        " WHERE d.data_id = ? ORDER BY d.repl_num");
    s.bindAll(dataId);
    return collectReplicas(s);
}

// collName is not written, as it belongs to the collections table and is reached through collId.
std::int64_t insertReplica(Db& db, const ReplicaRow& r) {
    return db
        .prepare(
            "INSERT INTO data_objects(data_id, coll_id, data_name, repl_num, version, data_type, data_size, "
            "resc_group_name, resc_name, data_path, owner_name, owner_zone, repl_status, data_status, checksum, "
            "expiry, "
            "comments, create_ts, modify_ts, data_mode) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) RETURNING "
            "row_id")
        .bindAll(r.dataId, r.collId, r.dataName, r.replNum, r.version, r.dataType, r.size, r.rescGroup, r.rescName,
                 r.physicalPath, r.owner, r.ownerZone, r.replStatus, r.status, r.checksum, r.expiry, r.comments,
                 r.createTime, r.modifyTime, r.dataMode)
        .returnedId();
}

// Every column is overwritten, so start from a row that was read, not from a fresh struct whose
// defaults would blank the rest. The key is bound last, as parameters 19 and 20, and a key that
// matches no row changes nothing and raises no error.
void updateReplica(Db& db, const ReplicaRow& r) {
    db.prepare(
          "UPDATE data_objects SET coll_id=?, data_name=?, version=?, data_type=?, data_size=?, resc_group_name=?, "
          "resc_name=?, data_path=?, owner_name=?, owner_zone=?, repl_status=?, data_status=?, checksum=?, expiry=?, "
          "comments=?, create_ts=?, modify_ts=?, data_mode=? WHERE data_id=? AND repl_num=?")
        .bindAll(r.collId, r.dataName, r.version, r.dataType, r.size, r.rescGroup, r.rescName, r.physicalPath, r.owner,
                 r.ownerZone, r.replStatus, r.status, r.checksum, r.expiry, r.comments, r.createTime, r.modifyTime,
                 r.dataMode, r.dataId, r.replNum)
        .run();
}

// Permissions and metadata belong to the data id rather than to one replica, so they stay even
// when the last replica goes; deleteDataObjectRows removes them too.
void deleteReplica(Db& db, std::int64_t dataId, int replNum) {
    db.prepare("DELETE FROM data_objects WHERE data_id = ? AND repl_num = ?").bindAll(dataId, replNum).run();
}

void deleteDataObjectRows(Db& db, std::int64_t dataId) {
    db.prepare("DELETE FROM data_objects WHERE data_id = ?").bindAll(dataId).run();
    dropObjectRows(db, dataId);
}

std::optional<ResourceRow> findResource(Db& db, const std::string& name) {
    auto s = db.prepare(
        "SELECT resc_id, resc_name, zone_name, resc_type, resc_class, location, vault_path, free_space, resc_info, "
        "resc_comment, resc_status, create_ts, modify_ts FROM resources WHERE resc_name = ?");
    s.bindAll(name);
    if (!s.step()) return std::nullopt;
    ResourceRow r;
    r.id = s.int64(0);
    r.name = s.text(1);
    r.zone = s.text(2);
    r.type = s.text(3);
    r.rescClass = s.text(4);
    r.location = s.text(5);
    r.vaultPath = s.text(6);
    r.freeSpace = s.text(7);
    r.info = s.text(8);
    r.comment = s.text(9);
    r.status = s.text(10);
    r.createTime = s.int64(11);
    r.modifyTime = s.int64(12);
    return r;
}

bool resourceGroupExists(Db& db, const std::string& group) {
    auto s = db.prepare("SELECT 1 FROM resc_groups WHERE group_name = ?");
    s.bindAll(group);
    return s.step();
}

// An unknown group and a group without members both give an empty vector; resourceGroupExists
// tells them apart. The order rests on rowid, which SQLite has built in and postgresSchema adds as
// an identity column to tables without an integer primary key.
std::vector<std::string> resourceGroupMembers(Db& db, const std::string& group) {
    auto s = db.prepare(
        "SELECT r.resc_name FROM resc_group_members m JOIN resc_groups g ON g.group_id = m.group_id "
        "JOIN resources r ON r.resc_id = m.resc_id WHERE g.group_name = ? ORDER BY m.rowid");
    s.bindAll(group);
    std::vector<std::string> names;
    while (s.step()) names.push_back(s.text(0));
    return names;
}

std::optional<UserRow> findUser(Db& db, const std::string& name, const std::string& zone) {
    auto s = db.prepare(
        "SELECT user_id, user_name, zone_name, user_type, user_info, user_comment, create_ts, modify_ts "
        "FROM users WHERE user_name = ? AND zone_name = ?");
    s.bindAll(name, zone);
    if (!s.step()) return std::nullopt;
    UserRow u;
    u.id = s.int64(0);
    u.name = s.text(1);
    u.zone = s.text(2);
    u.type = s.text(3);
    u.info = s.text(4);
    u.comment = s.text(5);
    u.createTime = s.int64(6);
    u.modifyTime = s.int64(7);
    return u;
}

// The user's own id comes first, even without any group; the order of the others is not fixed.
// User 7 in group 20, with "public" as 3, gives 7 followed by 3 and 20 in either order. UNION
// drops the duplicate when the user is also listed as a member of "public", and the loop skips the
// user's own id.
std::vector<std::int64_t> principalIdsOf(Db& db, std::int64_t userId) {
    std::vector<std::int64_t> ids{userId};
    auto s = db.prepare(
        "SELECT group_id FROM group_members WHERE user_id = ? "
        "UNION SELECT user_id FROM users WHERE user_name = 'public' AND user_type = 'koltgroup'");
    s.bindAll(userId);
    while (s.step())
        if (s.int64(0) != userId) ids.push_back(s.int64(0));
    return ids;
}

const char* accessName(AccessLevel level) {
    switch (level) {
        case AccessLevel::Read: return "read object";
        case AccessLevel::Write: return "modify object";
        case AccessLevel::Own: return "own";
        case AccessLevel::None: break;
    }
    return "";
}

// The match is exact and case-sensitive, and level keeps its old value on failure. The empty text
// that accessName gives for None is not accepted back; only "null" is.
bool parseAccessLevel(const std::string& text, AccessLevel& level) {
    struct Name {
        const char* text;
        AccessLevel level;
    };
    static const Name names[] = {
        {"null", AccessLevel::None},   {"read", AccessLevel::Read},           {"read object", AccessLevel::Read},
        {"write", AccessLevel::Write}, {"modify object", AccessLevel::Write}, {"own", AccessLevel::Own},
    };
    for (const Name& n : names) {
        if (text == n.text) {
            level = n.level;
            return true;
        }
    }
    return false;
}

void setAccess(Db& db, std::int64_t objectId, std::int64_t principalId, AccessLevel level) {
    // No permission is stored as a missing row, never as a row with level 0. Removing one that is
    // not there does nothing.
    if (level == AccessLevel::None) {
        db.prepare("DELETE FROM access WHERE object_id = ? AND user_id = ?").bindAll(objectId, principalId).run();
        return;
    }
    // The new level replaces the old one, even a higher one: Read (1050) set over Own (1200)
    // leaves 1050. Number and name are updated together so that they cannot disagree.
    db.prepare(
          "INSERT INTO access(object_id, user_id, access_level, access_name) VALUES(?,?,?,?) "
          "ON CONFLICT(object_id, user_id) DO UPDATE SET access_level = excluded.access_level, "
          "access_name = excluded.access_name")
        .bindAll(objectId, principalId, static_cast<int>(level), std::string(accessName(level)))
        .run();
}

// This merges rather than mirrors: a principal on both objects takes the source's level, and one
// found only on the target keeps its own. The target id is bound first because its placeholder
// stands in the SELECT list, before the WHERE.
void copyAccess(Db& db, std::int64_t fromObjectId, std::int64_t toObjectId) {
    db.prepare(
          "INSERT OR REPLACE INTO access(object_id, user_id, access_level, access_name) "
          "SELECT ?, user_id, access_level, access_name FROM access WHERE object_id = ?")
        .bindAll(toObjectId, fromObjectId)
        .run();
}

// The object's own row in collections or data_objects is left for the caller to delete.
void dropObjectRows(Db& db, std::int64_t objectId) {
    db.prepare("DELETE FROM access WHERE object_id = ?").bindAll(objectId).run();
    db.prepare("DELETE FROM metadata WHERE object_id = ?").bindAll(objectId).run();
}
