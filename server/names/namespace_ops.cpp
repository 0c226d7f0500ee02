/*
 * Answers questions about a whole collection tree and renames it, working on ranges of collection
 * names instead of walking from parent to child. The range for a path runs from path + "/" up to
 * but not including path + "0", and the functions bind those bounds to the SQL text that
 * treeCondition and kCollectionsBelow supply. Data objects carry no path of their own, so they are
 * reached by joining them to their collection. No transaction is opened here.
 */
#include "server/names/namespace_ops.h"

#include <algorithm>

#include "core/error_codes.h"
#include "server/access/access.h"
#include "server/access/identity.h"
#include "server/base/config.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"

// In zone z, "/z/home/ann" and "/z/trash/home/ann" are protected through their parent, while
// "/z/home/ann/data" is not.
bool isProtectedCollection(const ServerConfig& config, const std::string& path) {
    const std::string z = "/" + config.zone;
    if (path == "/" || path == z || path == z + "/home" || path == z + "/trash" || path == z + "/trash/home")
        return true;
    const std::string parent = parentPath(path);
    return parent == z + "/home" || parent == z + "/trash/home";
}

bool isHomeCollection(const ServerConfig& config, const std::string& path) {
    return parentPath(path) == "/" + config.zone + "/home";
}

bool canSeeCollection(Db& db, const ServerConfig& config, const Identity& who, std::int64_t collId,
                      const std::string& path) {
    // The home test comes first, so a home is visible without a query. Being visible this way does
    // not mean that its content is readable.
    return isHomeCollection(config, path) || canRead(db, who, collId);
}

std::string treeCondition(const std::string& nameExpr) {
    // '0' follows '/' in byte order: [path + "/", path + "0") is everything below.
    return "(" + nameExpr + " = ? OR (" + nameExpr + " >= ? AND " + nameExpr + " < ?))";
}

void renameCollectionTree(Db& db, const std::string& oldPath, const std::string& newPath) {
    const std::int64_t cut = static_cast<std::int64_t>(oldPath.size()) + 1;
    // One statement changes names and parents together, so no row is left pointing to an old
    // parent. The top row needs its own case, as its parent lies outside the tree and comes from
    // newPath; it is also the one row whose modify time changes. The comparisons see the old
    // coll_name, since SQL evaluates all SET expressions on the row as it was.
    db.prepare(
          "UPDATE collections SET coll_name = ? || substr(coll_name, ?), parent_name = CASE WHEN coll_name = ? "
          "THEN ? ELSE ? || substr(parent_name, ?) END, modify_ts = CASE WHEN coll_name = ? THEN ? ELSE "
          "modify_ts END WHERE " +
          treeCondition("coll_name"))
        .bindAll(newPath, cut, oldPath, parentPath(newPath), newPath, cut, oldPath, catalogueNow(), oldPath,
                 oldPath + "/", oldPath + "0")
        .run();
}

namespace {

// True when a row of the tree of path fails to be owned by the identity.
// The statement's tree condition comes first, then ownership's parameters.
bool anyInTreeNotOwned(Db& db, const std::string& sqlBeforeCondition, const std::string& path, const Identity& who,
                       const std::string& idExpr) {
    std::vector<std::string> params;
    const std::string owned = accessCondition(who, AccessLevel::Own, idExpr, "c.coll_name", params);
    // One row that is not owned settles the answer, hence LIMIT 1.
    auto s = db.prepare(sqlBeforeCondition + treeCondition("c.coll_name") + " AND NOT " + owned + " LIMIT 1");
    s.bindAll(path, path + "/", path + "0");
    // The tree condition takes parameters 1 to 3, so ownership starts at 4. sqlBeforeCondition
    // must therefore hold no placeholder of its own.
    int index = 4;
    for (const std::string& p : params) s.bind(index++, p);
    return s.step();
}

}  // namespace

// Looks for a counterexample, first among the collections and then among the data objects. A path
// that matches no rows has none and gives true, so existence has to be established separately.
bool ownsTree(Db& db, const Identity& who, const std::string& path) {
    if (who.isAdmin()) return true;
    return !anyInTreeNotOwned(db, "SELECT 1 FROM collections c WHERE ", path, who, "c.coll_id") &&
           !anyInTreeNotOwned(db, "SELECT 1 FROM data_objects d JOIN collections c ON c.coll_id = d.coll_id WHERE ",
                              path, who, "d.data_id");
}

namespace {

// The collections strictly below a path (binds path + "/", path + "0") and the
// data objects anywhere in its tree (binds path, path + "/", path + "0").
const char* const kCollectionsBelow = " FROM collections WHERE coll_name >= ? AND coll_name < ?";
std::string dataInTree() {
    return " FROM data_objects d JOIN collections c ON c.coll_id = d.coll_id WHERE " + treeCondition("c.coll_name");
}

}  // namespace

namespace {

// The length in bytes of the longest path at or below a collection.
std::size_t longestPathInTree(Db& db, const std::string& path) {
    auto colls = db.prepare(std::string("SELECT MAX(octet_length(coll_name))") + kCollectionsBelow);
    colls.bindAll(path + "/", path + "0");
    auto data = db.prepare("SELECT MAX(octet_length(c.coll_name) + 1 + octet_length(d.data_name))" + dataInTree());
    data.bindAll(path, path + "/", path + "0");
    // MAX over no rows still returns one row, holding NULL; starting from the path itself covers
    // an empty tree.
    std::size_t longest = path.size();
    for (Statement* s : {&colls, &data})
        if (s->step() && !s->isNull(0)) longest = std::max(longest, static_cast<std::size_t>(s->int64(0)));
    return longest;
}

}  // namespace

int checkMovedPathLengths(Db& db, const std::string& from, bool isCollection, const std::string& to,
                          std::string& error) {
    // Swaps the old prefix for the new one: with from of 4 bytes, a longest path of 10 and to of
    // 7, the result is 10 - 4 + 7 = 13. The longest is at least from itself, so the unsigned
    // subtraction cannot wrap. For a data object the from terms cancel.
    const std::size_t longest = (isCollection ? longestPathInTree(db, from) : from.size()) - from.size() + to.size();
    if (longest <= kMaxPathBytes) return 0;
    error = "a path would be " + std::to_string(longest) + " bytes long, longer than the " +
            std::to_string(kMaxPathBytes) + " a request can name, after moving " + from + " to " + to;
    return USER_PATH_EXCEEDS_MAX;
}

std::int64_t countTreeObjects(Db& db, const std::string& path) {
    auto colls = db.prepare(std::string("SELECT COUNT(*)") + kCollectionsBelow);
    colls.bindAll(path + "/", path + "0");
    colls.step();
    // data_objects has a row for each replica, so DISTINCT counts an object with three replicas
    // once.
    auto data = db.prepare("SELECT COUNT(DISTINCT d.data_id)" + dataInTree());
    data.bindAll(path, path + "/", path + "0");
    data.step();
    return colls.int64(0) + data.int64(0);
}

std::vector<std::int64_t> treeObjectIds(Db& db, const std::string& path) {
    // Collections come first, then data objects. The id of path itself is left out, but objects
    // directly inside it are included.
    std::vector<std::int64_t> ids;
    auto colls = db.prepare(std::string("SELECT coll_id") + kCollectionsBelow);
    colls.bindAll(path + "/", path + "0");
    while (colls.step()) ids.push_back(colls.int64(0));
    auto data = db.prepare("SELECT DISTINCT d.data_id" + dataInTree());
    data.bindAll(path, path + "/", path + "0");
    while (data.step()) ids.push_back(data.int64(0));
    return ids;
}
