/*
 * Gives each thread its own Db for a catalogue and wraps the engine's write transactions so that
 * they end on every path. The location's prefix decides between SQLite and PostgreSQL; PostgreSQL
 * engines of one Catalogue share a pool made on first use. When a thread ends, its connection goes
 * to the catalogue's idle list, where Catalogue::db() looks before it opens another.
 */
#include "server/catalogue.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "core/error_codes.h"
#include "server/postgres_engine.h"
#include "server/schema.h"
#include "server/sqlite_engine.h"

bool isPostgresLocation(const std::string& location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

Db::Db(const std::string& location, bool create)
    : engine_(isPostgresLocation(location) ? openPostgresCatalogue(location) : openSqliteCatalogue(location, create)) {}

Db::Db(std::unique_ptr<DbEngine> engine) : engine_(std::move(engine)) {}

Db::~Db() = default;

std::int64_t Statement::returnedId() {
    if (!step() || !isInteger(0)) throw CatalogueError(CAT_SQL_ERR, "the insert gave back no id");
    return int64(0);
}

CatalogueStamp Db::stamp() { return engine_->stamp(); }

Transaction::Transaction(Db& db) : db_(db) { db_.engine().beginWrite(); }

Transaction::Transaction(Db& db, const std::vector<std::string>& paths) : db_(db) {
    db_.engine().beginWriteOf(paths);
}

// A throwing rollback is swallowed, because an exception leaving a destructor, perhaps while
// another is unwinding, would end the process.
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
    // Set only after the engine has committed, so a commit that throws is still followed by a
    // rollback.
    done_ = true;
}

// The connections of one catalogue given back by threads that ended, kept
// open for the threads to come.
struct IdleConnections {
    static constexpr size_t kKept = 8;

    std::unique_ptr<Db> take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (kept.empty()) return nullptr;
        auto db = std::move(kept.back());
        kept.pop_back();
        return db;
    }
    // Closes db (outside the lock) when enough are kept.
    void giveBack(std::unique_ptr<Db>& db) {
        std::lock_guard<std::mutex> lock(mutex);
        if (kept.size() < kKept) kept.push_back(std::move(db));
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<Db>> kept;
};

namespace {

// A thread's connection to one catalogue, given back when the thread ends.
struct ThreadConnection {
    ThreadConnection() = default;
    ThreadConnection(const ThreadConnection&) = delete;
    ThreadConnection& operator=(const ThreadConnection&) = delete;
    ~ThreadConnection() {
        // home is weak, so a thread that outlives the Catalogue finds it gone and db is simply
        // closed. That also happens when giveBack leaves db in place because 8 are already kept.
        if (auto idle = home.lock()) idle->giveBack(db);
    }

    std::unique_ptr<Db> db;
    std::weak_ptr<IdleConnections> home;
};

}  // namespace

Catalogue::Catalogue(std::string path, const CatalogueLimits& limits)
    : path_(std::move(path)), limits_(limits), idle_(std::make_shared<IdleConnections>()) {}

Catalogue::~Catalogue() = default;

std::unique_ptr<Db> Catalogue::open() {
    if (!isPostgresLocation(path_)) return std::make_unique<Db>(path_);
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (!pool_) pool_ = openPostgresPool(path_, limits_);
    return std::make_unique<Db>(postgresEngineOn(pool_));
}

Db& Catalogue::db() {
    // Keyed by path and not by object, so a thread uses one connection for all Catalogue objects
    // of the same location.
    thread_local std::map<std::string, ThreadConnection> connections;  // by catalogue location
    auto& slot = connections[path_];
    if (!slot.db) {
        auto db = idle_->take();
        if (!db) db = open();
        // Runs before the slot is filled: if it throws, the connection is closed, the slot stays
        // empty and the once_flag stays unset, so the next call tries again.
        std::call_once(indexesChecked_, [&] { createMissingIndexes(*db); });
        slot.db = std::move(db);
        slot.home = idle_;
    }
    return *slot.db;
}

std::int64_t catalogueNow() { return static_cast<std::int64_t>(std::time(nullptr)); }
