/*
 * Gathers in a single query what a caller needs to know before it creates a name: whether a
 * collection already has it, and the parent's id, type, access level and any removal that holds
 * it.
 */
#include "server/new_name_facts.h"

#include <vector>

#include "server/catalogue.h"
#include "server/logical_path.h"
#include "server/removal_marks.h"

NewNameFacts readNewNameFacts(Db& db, const Identity& who, const std::string& path) {
    std::vector<std::string> accessParams;
    const std::string access = collectionAccessExpr(who, "p.coll_id", "p.coll_name", accessParams);
    // One row always: the parent's columns are NULL when it does not exist.
    auto s = db.prepare("SELECT (SELECT coll_id FROM collections WHERE coll_name = ?), p.coll_id, p.coll_name, "
                        "p.coll_type, " + access + ", (SELECT coll_name FROM coll_removals WHERE " +
                        removalHolding("p.coll_name") + " LIMIT 1) FROM (SELECT 1) one_ "
                        "LEFT JOIN collections p ON p.coll_name = ?");
    // The binds follow the question marks through the SQL text: the path, the access parameters,
    // the lapse bound, then the parent path.
    int index = 1;
    s.bind(index++, path);
    for (const std::string& p : accessParams) s.bind(index++, p);
    s.bind(index++, removalLapseBound());
    s.bind(index, parentPath(path));
    NewNameFacts facts;
    if (!s.step()) return facts;
    if (!s.isNull(0)) facts.collectionId = s.int64(0);
    // Without a parent row, facts.parent stays unset; collectionId was read before and is kept.
    if (s.isNull(1)) return facts;
    facts.parent = NewNameFacts::Parent{s.int64(1), s.text(2), s.text(3), levelOfNumber(s.int64(4)),
                                        s.isNull(5) ? "" : s.text(5)};
    return facts;
}
