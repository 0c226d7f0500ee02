/*
 * Gathers in one statement what the catalogue knows about a name and its parent, so the facts
 * belong together. Columns 0 to 5 repeat on each row, and the rows differ only in the replica they
 * carry.
 */
#include "server/names/new_name_facts.h"

#include <vector>

#include "server/access/access.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/names/removal_marks.h"

namespace {

// Counted from 0 and tied to the SELECT list below: a column added before the replica's must raise
// it.
constexpr int kFirstReplicaColumn = 6;

}  // namespace

NewNameFacts readNewNameFacts(Db& db, const Identity& who, const std::string& path) {
    std::vector<std::string> accessParams;
    const std::string access = collectionAccessExpr(who, "c.coll_id", "c.coll_name", accessParams);
    // At least one row: the parent's columns are NULL when it does not
    // exist, a replica's when there is none.
    auto s = db.prepare(
        "SELECT (SELECT coll_id FROM collections WHERE coll_name = ?), c.coll_id, c.coll_name, "
        "c.coll_type, " +
        access + ", (SELECT coll_name FROM coll_removals WHERE " + removalHolding("c.coll_name") + " LIMIT 1), " +
        kReplicaColumns +
        " FROM (SELECT 1) one_ LEFT JOIN collections c ON c.coll_name = ? "
        "LEFT JOIN data_objects d ON d.coll_id = c.coll_id AND d.data_name = ? ORDER BY d.repl_num");
    // Values are bound in the order their placeholders appear in the text, with the access
    // parameters between path and the lapse bound.
    int index = 1;
    s.bind(index++, path);
    for (const std::string& p : accessParams) s.bind(index++, p);
    s.bind(index++, removalLapseBound());
    s.bind(index++, parentPath(path));
    s.bind(index, leafName(path));
    NewNameFacts facts;
    if (!s.step()) return facts;
    if (!s.isNull(0)) facts.collectionId = s.int64(0);
    // Without a parent there can be no replicas either.
    if (s.isNull(1)) return facts;
    facts.parent =
        NewNameFacts::Parent{s.int64(1), s.text(2), s.text(3), levelOfNumber(s.int64(4)), s.isNull(5) ? "" : s.text(5)};
    // The first row has already been fetched, so it is read before stepping on.
    do {
        if (!s.isNull(kFirstReplicaColumn)) facts.replicas.push_back(readReplicaAt(s, kFirstReplicaColumn));
    } while (s.step());
    return facts;
}
