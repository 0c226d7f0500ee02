/*
 * Finds the level an identity holds on an object, either at once through accessLevel and its three
 * wrappers, or as SQL text that a caller builds into a larger query. Both ways take the ids from
 * principalList and the trash rule from outsideOthersTrash, whose five ? must be filled in the
 * order appendTrashBounds gives. An administrator is answered before either is used. The other
 * functions hand a collection's owner rows on to objects placed in it, and tell whether a new
 * level would lower one of those owners.
 */
#include "server/access/access.h"

#include "server/access/identity.h"
#include "server/catalogue/catalogue.h"

namespace {

// Ids 7 and 12 give "7,12". The "0" for an empty list keeps the IN (...) around it from being left
// without a value.
std::string principalList(const Identity& who) {
    std::string list;
    for (std::int64_t id : who.principalIds) {
        if (!list.empty()) list += ",";
        list += std::to_string(id);
    }
    return list.empty() ? "0" : list;
}

// SQL true unless the collection name lies in the trash of another user
// than the identity; appendTrashBounds gives its parameters.
std::string outsideOthersTrash(const std::string& n) {
    // For user ann of zone z, /z/home/bob passes by the NOT, /z/trash/home/ann/x by the last
    // range, and /z/trash/home/bob/x by none of the three. Ranges are used instead of LIKE, so a %
    // or _ in a name has no special meaning.
    return "(NOT (" + n + " >= ? AND " + n + " < ?) OR " + n + " = ? OR (" + n + " >= ? AND " + n + " < ?))";
}

// Appends exactly five texts, in the order of the ? in outsideOthersTrash; change the two
// together.
void appendTrashBounds(const Identity& who, std::vector<std::string>& params) {
    // '0' follows '/' in byte order: [p + "/", p + "0") is everything below p.
    const std::string homes = "/" + who.clientZone + "/trash/home";
    // The user's own trash is matched as an exact name plus everything below it with a slash, not
    // as a bare prefix: for ann, .../annex is neither equal to .../ann nor inside its range.
    const std::string own = homes + "/" + who.clientUser;
    params.insert(params.end(), {homes + "/", homes + "0", own, own + "/", own + "0"});
}

}  // namespace

// Rounds a stored number down to a named level: 1130 gives Write, 1049 gives None. The levels must
// be tried from the highest down, or a number for Own would already match Read.
AccessLevel levelOfNumber(std::int64_t number) {
    for (AccessLevel level : {AccessLevel::Own, AccessLevel::Write, AccessLevel::Read})
        if (number >= static_cast<int>(level)) return level;
    return AccessLevel::None;
}

AccessLevel accessLevel(Db& db, const Identity& who, std::int64_t objectId) {
    if (who.isAdmin()) return AccessLevel::Own;
    // Ids are unique across collections and data objects: a data id finds its
    // collection, a collection id itself.
    auto s = db.prepare(
        "SELECT MAX(a_.access_level) FROM access a_, collections c_ WHERE a_.object_id = ? AND "
        "+a_.user_id IN (" +
        principalList(who) +
        ") AND c_.coll_id = COALESCE((SELECT coll_id FROM "
        "data_objects WHERE data_id = ? LIMIT 1), ?) AND " +
        outsideOthersTrash("c_.coll_name"));
    std::vector<std::string> bounds;
    appendTrashBounds(who, bounds);
    // The id is bound three times: for the permission rows, for the lookup of a data object's
    // collection, and as the fallback when that lookup finds nothing and the id is taken as a
    // collection's.
    s.bindAll(objectId, objectId, objectId, bounds[0], bounds[1], bounds[2], bounds[3], bounds[4]);
    // MAX without GROUP BY gives one row even when no permission row matches, so "no permission"
    // arrives as NULL and not as a missing row.
    if (!s.step() || s.isNull(0)) return AccessLevel::None;
    return levelOfNumber(s.int64(0));
}

bool canRead(Db& db, const Identity& who, std::int64_t objectId) {
    return accessLevel(db, who, objectId) >= AccessLevel::Read;
}

bool canWrite(Db& db, const Identity& who, std::int64_t objectId) {
    return accessLevel(db, who, objectId) >= AccessLevel::Write;
}

bool isOwner(Db& db, const Identity& who, std::int64_t objectId) {
    return accessLevel(db, who, objectId) >= AccessLevel::Own;
}

// An object's existing row for an owner, say one at Read, is raised by the upsert and not left as
// it was. Rows of principals who do not own the parent are neither copied nor removed.
void shareWithCollectionOwners(Db& db, std::int64_t parentId, const std::vector<std::int64_t>& objectIds) {
    auto share = db.prepare(
        "INSERT INTO access(object_id, user_id, access_level, access_name) "
        "SELECT ?, user_id, access_level, access_name FROM access WHERE object_id = ? AND access_level >= ? "
        "ON CONFLICT(object_id, user_id) DO UPDATE SET access_level = excluded.access_level, "
        "access_name = excluded.access_name");
    for (std::int64_t id : objectIds) {
        share.bindAll(id, parentId, static_cast<int>(AccessLevel::Own)).run();
        // Readies the one prepared statement for the next id's values.
        share.reset();
    }
}

// The user_id <> ? in the second half leaves the maker out when the maker also owns the parent.
// Without it the statement would insert the same (object_id, user_id) pair twice.
void grantNewObject(Db& db, std::int64_t objectId, std::int64_t makerId, std::int64_t parentId) {
    // The maker's own row is the one its owner row in the parent would give.
    db.prepare(
          "INSERT INTO access(object_id, user_id, access_level, access_name) "
          "SELECT CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT), ? "
          "UNION ALL SELECT ?, user_id, access_level, access_name FROM access "
          "WHERE object_id = ? AND access_level >= ? AND user_id <> ? "
          "ON CONFLICT(object_id, user_id) DO UPDATE SET access_level = excluded.access_level, "
          "access_name = excluded.access_name")
        .bindAll(objectId, makerId, static_cast<int>(AccessLevel::Own), std::string(accessName(AccessLevel::Own)),
                 objectId, parentId, static_cast<int>(AccessLevel::Own), makerId)
        .run();
}

bool mayLowerAccess(Db& db, const Identity& who, std::int64_t parentId, std::int64_t principalId, AccessLevel level) {
    // Setting Own cannot lower anyone, so it needs no lookup. An administrator passes here too,
    // through isOwner.
    if (level >= AccessLevel::Own || isOwner(db, who, parentId)) return true;
    auto s = db.prepare("SELECT 1 FROM access WHERE object_id = ? AND user_id = ? AND access_level >= ?");
    s.bindAll(parentId, principalId, static_cast<int>(AccessLevel::Own));
    // No row means the principal does not own the collection, so there is no owner's permission to
    // protect.
    return !s.step();
}

std::string collectionAccessExpr(const Identity& who, const std::string& collIdExpr, const std::string& collNameExpr,
                                 std::vector<std::string>& params) {
    // The text is then a plain number without any ?, so params must stay untouched to keep the
    // caller's bindings in step.
    if (who.isAdmin()) return std::to_string(static_cast<int>(AccessLevel::Own));
    appendTrashBounds(who, params);
    return "(SELECT MAX(a_.access_level) FROM access a_ WHERE a_.object_id = " + collIdExpr + " AND +a_.user_id IN (" +
           principalList(who) + ") AND " + outsideOthersTrash(collNameExpr) + ")";
}

// In the finished text the ? of objectIdExpr and rowTerm come before the five trash bounds, which
// stand at the end; the caller's binding order has to match.
std::string accessCondition(const Identity& who, AccessLevel level, const std::string& objectIdExpr,
                            const std::string& collNameExpr, std::vector<std::string>& params,
                            const std::string& rowTerm) {
    // An administrator's text has no ? at all, not even those of rowTerm, and nothing is appended
    // to params.
    if (who.isAdmin()) return "1";
    appendTrashBounds(who, params);
    // One seek on the object's permission rows (covering index access_by_object),
    // the principals checked on those few rows: the unary + keeps the planner
    // from seeking once per principal.
    return "(EXISTS (SELECT 1 FROM access a_ WHERE a_.object_id = " + objectIdExpr +
           (rowTerm.empty() ? "" : " AND " + rowTerm) + " AND +a_.user_id IN (" + principalList(who) +
           ") AND a_.access_level >= " + std::to_string(static_cast<int>(level)) + ") AND " +
           outsideOthersTrash(collNameExpr) + ")";
}
