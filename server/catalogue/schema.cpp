/*
 * Creates the catalogue's tables and indexes, and brings an existing catalogue up to the same
 * shape. createSchema makes the base tables of a new catalogue and then hands over to
 * createMissingIndexes, which can also run by itself on a catalogue that has them. That step adds
 * the later tables through their own small functions, then the indexes over the base tables. No
 * state is kept here: what the database already holds decides what is made.
 */
#include "server/catalogue/schema.h"

#include "server/catalogue/db.h"

namespace {

// Probes for the column by naming it in a query: a table without it makes the statement fail. Any
// CatalogueError counts as a missing column, whatever its cause.
bool hasHeartbeatColumn(Db& db) {
    try {
        // Port numbers are not negative, so the filter matches no server; only whether the
        // statement is accepted matters.
        db.prepare("SELECT heartbeat FROM zone_servers WHERE port < 0").run();
        return true;
    } catch (const CatalogueError&) {
        return false;
    }
}

}  // namespace

// For a new catalogue only: these CREATE statements have no IF NOT EXISTS, so a table that is
// already there makes the call throw. It opens no transaction of its own.
void createSchema(Db& db) {
    // Referenced tables come before those that refer to them, as PostgreSQL requires.
    // AUTOINCREMENT keeps SQLite from giving out a deleted id again. The object_id of access and
    // metadata has no foreign key, so deleting a collection or data object leaves those rows to
    // the caller, while deleting a user cascades to its memberships and access rows. data_objects
    // refers to collections without a cascade, so a collection that still has objects cannot be
    // deleted.
    db.execSchema(R"SQL(
CREATE TABLE object_ids(id INTEGER PRIMARY KEY AUTOINCREMENT);
CREATE TABLE zones(
  zone_id INTEGER PRIMARY KEY, zone_name TEXT NOT NULL UNIQUE, zone_type TEXT NOT NULL,
  zone_comment TEXT NOT NULL DEFAULT '', create_ts INTEGER NOT NULL, modify_ts INTEGER NOT NULL);
CREATE TABLE users(
  user_id INTEGER PRIMARY KEY, user_name TEXT NOT NULL, zone_name TEXT NOT NULL,
  user_type TEXT NOT NULL, user_info TEXT NOT NULL DEFAULT '', user_comment TEXT NOT NULL DEFAULT '',
  create_ts INTEGER NOT NULL, modify_ts INTEGER NOT NULL, password BLOB,
  UNIQUE(user_name, zone_name));
CREATE TABLE group_members(
  group_id INTEGER NOT NULL REFERENCES users(user_id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(user_id) ON DELETE CASCADE,
  PRIMARY KEY(group_id, user_id));
CREATE INDEX group_members_by_user ON group_members(user_id, group_id);
CREATE TABLE resources(
  resc_id INTEGER PRIMARY KEY, resc_name TEXT NOT NULL UNIQUE, zone_name TEXT NOT NULL,
  resc_type TEXT NOT NULL, resc_class TEXT NOT NULL, location TEXT NOT NULL, vault_path TEXT NOT NULL,
  free_space TEXT NOT NULL DEFAULT '', resc_info TEXT NOT NULL DEFAULT '', resc_comment TEXT NOT NULL DEFAULT '',
  create_ts INTEGER NOT NULL, modify_ts INTEGER NOT NULL, resc_status TEXT NOT NULL DEFAULT '');
CREATE TABLE resc_groups(group_id INTEGER PRIMARY KEY, group_name TEXT NOT NULL UNIQUE);
CREATE TABLE resc_group_members(
  group_id INTEGER NOT NULL REFERENCES resc_groups(group_id) ON DELETE CASCADE,
  resc_id INTEGER NOT NULL REFERENCES resources(resc_id) ON DELETE CASCADE,
  PRIMARY KEY(group_id, resc_id));
CREATE TABLE collections(
  coll_id INTEGER PRIMARY KEY, coll_name TEXT NOT NULL UNIQUE, parent_name TEXT NOT NULL,
  owner_name TEXT NOT NULL, owner_zone TEXT NOT NULL, inheritance TEXT NOT NULL DEFAULT '',
  coll_type TEXT NOT NULL DEFAULT '', info1 TEXT NOT NULL DEFAULT '', info2 TEXT NOT NULL DEFAULT '',
  create_ts INTEGER NOT NULL, modify_ts INTEGER NOT NULL);
CREATE INDEX collections_by_parent ON collections(parent_name, coll_id);
CREATE TABLE data_objects(
  row_id INTEGER PRIMARY KEY, data_id INTEGER NOT NULL,
  coll_id INTEGER NOT NULL REFERENCES collections(coll_id),
  data_name TEXT NOT NULL, repl_num INTEGER NOT NULL, version TEXT NOT NULL DEFAULT '',
  data_type TEXT NOT NULL DEFAULT 'generic', data_size INTEGER NOT NULL DEFAULT 0,
  resc_group_name TEXT NOT NULL DEFAULT '', resc_name TEXT NOT NULL, data_path TEXT NOT NULL,
  owner_name TEXT NOT NULL, owner_zone TEXT NOT NULL, repl_status INTEGER NOT NULL DEFAULT 1,
  data_status TEXT NOT NULL DEFAULT '', checksum TEXT NOT NULL DEFAULT '', expiry TEXT NOT NULL DEFAULT '',
  comments TEXT NOT NULL DEFAULT '', create_ts INTEGER NOT NULL, modify_ts INTEGER NOT NULL,
  data_mode TEXT NOT NULL DEFAULT '',
  UNIQUE(data_id, repl_num), UNIQUE(coll_id, data_name, repl_num));
CREATE TABLE access(
  access_id INTEGER PRIMARY KEY, object_id INTEGER NOT NULL,
  user_id INTEGER NOT NULL REFERENCES users(user_id) ON DELETE CASCADE,
  access_level INTEGER NOT NULL, access_name TEXT NOT NULL,
  UNIQUE(object_id, user_id));
CREATE TABLE metadata(
  meta_id INTEGER PRIMARY KEY, object_id INTEGER NOT NULL, attr_name TEXT NOT NULL,
  attr_value TEXT NOT NULL, attr_unit TEXT NOT NULL DEFAULT '',
  create_ts INTEGER NOT NULL, modify_ts INTEGER NOT NULL);
CREATE INDEX metadata_by_object ON metadata(object_id, meta_id);
CREATE TABLE pending_rules(
  rule_id INTEGER PRIMARY KEY, rule_name TEXT NOT NULL DEFAULT '', rei_file_path TEXT NOT NULL DEFAULT '',
  user_name TEXT NOT NULL, exe_address TEXT NOT NULL DEFAULT '', exe_time TEXT NOT NULL DEFAULT '',
  exe_frequency TEXT NOT NULL DEFAULT '', priority TEXT NOT NULL DEFAULT '',
  estimated_exe_time TEXT NOT NULL DEFAULT '', notification_addr TEXT NOT NULL DEFAULT '',
  last_exe_time TEXT NOT NULL DEFAULT '', exec_status TEXT NOT NULL DEFAULT '');
)SQL");
    // Comes last because the indexes it makes need data_objects, access and collections.
    createMissingIndexes(db);
}

void createMissingIndexes(Db& db) {
    // Servers of several starting at once may race to make it: one wins.
    try {
        createZoneServersTable(db);
    } catch (const CatalogueError&) {
        // If two servers both find heartbeat missing and both add it, the second ALTER fails; on
        // this retry the probe finds the column and skips the ALTER. A second failure goes to the
        // caller.
        createZoneServersTable(db);
    }
    createRemovalMarksTable(db);
    createLoginBudgetTable(db);
    createPendingRuleBodiesTable(db);
    // A collection's objects in key order with their names: a listing of
    // names reads this index alone. It replaces the one without the names.
    db.execSchema(
        "CREATE INDEX IF NOT EXISTS data_names_by_coll ON data_objects(coll_id, data_id, repl_num, data_name)");
    // Dropped only once its replacement exists, so a failure in creating that one leaves the old
    // index in place.
    db.execSchema("DROP INDEX IF EXISTS data_by_coll");
    // Answers a read check from the index alone (listings check every row).
    db.execSchema("CREATE INDEX IF NOT EXISTS access_by_object ON access(object_id, user_id, access_level)");
    // The few special collections, looked up on every path resolution.
    db.execSchema(
        "CREATE INDEX IF NOT EXISTS collections_special ON collections(coll_name) "
        "WHERE coll_type IN ('mountPoint', 'linkPoint')");
}

void createZoneServersTable(Db& db) {
    // Leaves an older table as it is, without heartbeat, so the probe has to come after it. The
    // key is address and port: one address can hold several servers on different ports.
    db.execSchema(
        "CREATE TABLE IF NOT EXISTS zone_servers(host TEXT NOT NULL, address TEXT NOT NULL, port INTEGER NOT NULL, "
        "started INTEGER NOT NULL, heartbeat INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(address, port))");
    // Rows already present get heartbeat 0; a NOT NULL column cannot be added to a filled table
    // without such a default.
    if (!hasHeartbeatColumn(db)) db.exec("ALTER TABLE zone_servers ADD COLUMN heartbeat INTEGER NOT NULL DEFAULT 0");
}

void createRemovalMarksTable(Db& db) {
    // coll_name is not unique, so one collection can carry several marks at once, told apart by
    // mark_id.
    db.execSchema(
        "CREATE TABLE IF NOT EXISTS coll_removals(mark_id INTEGER PRIMARY KEY, coll_name TEXT NOT NULL, "
        "heartbeat INTEGER NOT NULL)");
}

void createLoginBudgetTable(Db& db) {
    // The account is the key, so each one has a single row that holds its count and times
    // together.
    db.execSchema(
        "CREATE TABLE IF NOT EXISTS login_budget(account TEXT PRIMARY KEY, failures INTEGER NOT NULL, "
        "next_check INTEGER NOT NULL, last_failure INTEGER NOT NULL)");
}

void createPendingRuleBodiesTable(Db& db) {
    // There is no foreign key to pending_rules: deleting a rule there does not remove its body
    // here.
    db.execSchema(
        "CREATE TABLE IF NOT EXISTS pending_rule_bodies("
        "rule_id INTEGER PRIMARY KEY, user_zone TEXT NOT NULL, body TEXT NOT NULL)");
}
