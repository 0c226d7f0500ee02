/*
 * Picks a connection's engine from the form of its location, and ties a write transaction to an
 * object's lifetime, from begin in the constructor to rollback in the destructor.
 */
#include "server/catalogue/db.h"

#include <ctime>

#include "core/error_codes.h"
#include "server/catalogue/postgres_engine.h"
#include "server/catalogue/sqlite_engine.h"

bool isPostgresLocation(const std::string& location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

Db::Db(const std::string& location, bool create)
    : engine_(isPostgresLocation(location) ? openPostgresCatalogue(location) : openSqliteCatalogue(location, create)) {}

Db::Db(std::unique_ptr<DbEngine> engine) : engine_(std::move(engine)) {}

Db::~Db() = default;

std::int64_t Statement::returnedId() {
    // A first column that is null or not an integer counts as failure too, so no made-up id
    // reaches the caller.
    if (!step() || !isInteger(0)) throw CatalogueError(CAT_SQL_ERR, "the insert gave back no id");
    return int64(0);
}

CatalogueStamp Db::stamp() { return engine_->stamp(); }

Transaction::Transaction(Db& db) : db_(db) { db_.engine().beginWrite(); }

Transaction::Transaction(Db& db, const std::vector<std::string>& paths) : db_(db) { db_.engine().beginWriteOf(paths); }

Transaction::~Transaction() {
    if (!done_) {
        try {
            db_.engine().rollback();
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    db_.engine().commit();
    // Set only after the engine's commit returns: if that throws, the destructor still rolls back.
    done_ = true;
}

std::int64_t catalogueNow() { return static_cast<std::int64_t>(std::time(nullptr)); }
