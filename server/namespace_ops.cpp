/*
 * Answers questions about collection subtrees and renames them in the catalogue. A subtree is
 * found by comparing full path names as byte ranges, so one statement covers every depth without
 * walking from parent to child.
 */
#include "server/namespace_ops.h"

#include "server/access.h"
#include "server/catalogue.h"
#include "server/config.h"
#include "server/identity.h"
#include "server/logical_path.h"

bool isProtectedCollection(const ServerConfig& config, const std::string& path) {
    const std::string z = "/" + config.zone;
    if (path == "/" || path == z || path == z + "/home" || path == z + "/trash" || path == z + "/trash/home")
        return true;
    const std::string parent = parentPath(path);
    return parent == z + "/home" || parent == z + "/trash/home";
}

bool canSeeCollection(Db& db, const ServerConfig& config, const Identity& who, std::int64_t collId,
                      const std::string& path) {
    // Collections directly under the zone's home are visible to everyone, and for them the access
    // check in the catalogue is not run.
    return parentPath(path) == "/" + config.zone + "/home" || canRead(db, who, collId);
}

// Callers bind three values in this order: path, path + "/", path + "0". For "/Z/a" this takes in
// "/Z/a/b" but neither "/Z/ab" nor "/Z/a-b". nameExpr becomes part of the SQL text, so it has to
// be a column expression and not data.
std::string treeCondition(const std::string& nameExpr) {
    // '0' follows '/' in byte order: [path + "/", path + "0") is everything below.
    return "(" + nameExpr + " = ? OR (" + nameExpr + " >= ? AND " + nameExpr + " < ?))";
}

void renameCollectionTree(Db& db, const std::string& oldPath, const std::string& newPath) {
    const std::int64_t cut = static_cast<std::int64_t>(oldPath.size()) + 1;
    // The right-hand sides see the row as it was before the update, so the comparisons with
    // oldPath still work while coll_name changes. Only the top collection gets a new parent and
    // modify time; for those below, the parent's prefix is swapped just like the name's.
    db.prepare("UPDATE collections SET coll_name = ? || substr(coll_name, ?), parent_name = CASE WHEN coll_name = ? "
               "THEN ? ELSE ? || substr(parent_name, ?) END, modify_ts = CASE WHEN coll_name = ? THEN ? ELSE "
               "modify_ts END WHERE " + treeCondition("coll_name"))
        .bindAll(newPath, cut, oldPath, parentPath(newPath), newPath, cut, oldPath, catalogueNow(), oldPath,
                 oldPath + "/", oldPath + "0")
        .run();
}

// The top collection is not counted, but data objects directly in it are. DISTINCT makes an object
// with several rows count once.
std::int64_t countTreeObjects(Db& db, const std::string& path) {
    auto colls = db.prepare("SELECT COUNT(*) FROM collections WHERE coll_name >= ? AND coll_name < ?");
    colls.bindAll(path + "/", path + "0");
    colls.step();
    auto data = db.prepare(
        "SELECT COUNT(DISTINCT d.data_id) FROM data_objects d JOIN collections c ON c.coll_id = d.coll_id WHERE " +
        treeCondition("c.coll_name"));
    data.bindAll(path, path + "/", path + "0");
    data.step();
    return colls.int64(0) + data.int64(0);
}
