#include "server/catalogue/catalogue.h"

#include <map>

#include "server/catalogue/postgres_engine.h"
#include "server/catalogue/schema.h"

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
    thread_local std::map<std::string, ThreadConnection> connections;  // by catalogue location
    auto& slot = connections[path_];
    if (!slot.db) {
        auto db = idle_->take();
        if (!db) db = open();
        std::call_once(indexesChecked_, [&] { createMissingIndexes(*db); });
        slot.db = std::move(db);
        slot.home = idle_;
    }
    return *slot.db;
}
