/*
 * Keeps a removal's mark as a catalogue row for as long as the RemovalMark object lives, and finds
 * the marks that hold a path. Each change commits in its own transaction.
 */
#include "server/names/removal_marks.h"

#include "core/log.h"
#include "server/catalogue/db.h"

RemovalMark::RemovalMark(Db& db, const std::string& path) : db_(db) {
    Transaction tx(db_, {});
    id_ = db_.prepare("INSERT INTO coll_removals(coll_name, heartbeat) VALUES(?, ?) RETURNING mark_id")
              .bindAll(path, catalogueNow())
              .returnedId();
    tx.commit();
}

RemovalMark::~RemovalMark() {
    // An exception must not leave a destructor; a row left behind stops counting once its
    // heartbeat is too old.
    try {
        Transaction tx(db_, {});
        db_.prepare("DELETE FROM coll_removals WHERE mark_id = ?").bindAll(id_).run();
        tx.commit();
    } catch (const CatalogueError& e) {
        writeLog(LOG_ERROR, "the mark of a finished removal stays until it lapses: %s", e.what());
    }
}

void RemovalMark::refresh() {
    Transaction tx(db_, {});
    db_.prepare("UPDATE coll_removals SET heartbeat = ? WHERE mark_id = ?").bindAll(catalogueNow(), id_).run();
    tx.commit();
}

std::string collectionUnderRemoval(Db& db, const std::string& path) {
    auto s = db.prepare("SELECT coll_name FROM coll_removals WHERE " + removalHolding("?") + " LIMIT 1");
    // The condition names the path expression three times, so a "?" needs path bound three times
    // after the bound.
    s.bindAll(removalLapseBound(), path, path, path);
    return s.step() ? s.text(0) : "";
}

std::string removalHolding(const std::string& pathExpr) {
    // '0' follows '/' in byte order: [name + "/", name + "0") is everything below name.
    return "heartbeat >= ? AND (coll_name = " + pathExpr + " OR (" + pathExpr + " >= coll_name || '/' AND " + pathExpr +
           " < coll_name || '0'))";
}

// A mark refreshed exactly 900 seconds ago still holds; at 901 it has lapsed.
std::int64_t removalLapseBound() { return catalogueNow() - RemovalMark::kLapseSeconds; }
