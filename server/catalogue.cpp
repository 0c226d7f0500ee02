/*
 * Opens the catalogue in PostgreSQL or SQLite, chosen by the location's prefix, and wraps write
 * transactions around the chosen engine. Callers reach a connection through Catalogue::db, which
 * keeps one per thread and location.
 */
#include "server/catalogue.h"

#include <ctime>
#include <map>

#include "server/postgres_engine.h"
#include "server/schema.h"
#include "server/sqlite_engine.h"

bool isPostgresLocation(const std::string& location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

Db::Db(const std::string& location, bool create)
    : engine_(isPostgresLocation(location) ? openPostgresCatalogue(location) : openSqliteCatalogue(location, create)) {}

Db::~Db() = default;

CatalogueStamp Db::stamp() { return engine_->stamp(); }

Transaction::Transaction(Db& db) : db_(db) { db_.engine().beginWrite(); }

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
    // Set only after the engine's commit returns, so a commit that throws is still rolled back by
    // the destructor.
    done_ = true;
}

Db& Catalogue::db() {
    thread_local std::map<std::string, std::unique_ptr<Db>> connections;  // by catalogue location
    auto& slot = connections[path_];
    if (!slot) {
        auto db = std::make_unique<Db>(path_);
        // The slot is filled only after this succeeds. If it throws, the once_flag stays unset and
        // the next call tries again with a new connection.
        std::call_once(indexesChecked_, [&] { createMissingIndexes(*db); });
        slot = std::move(db);
    }
    return *slot;
}

std::int64_t catalogueNow() { return static_cast<std::int64_t>(std::time(nullptr)); }
