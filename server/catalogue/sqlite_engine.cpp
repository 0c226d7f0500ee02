#include "server/catalogue/sqlite_engine.h"

#include <sqlite3.h>

#include <chrono>
#include <mutex>

#include "core/error_codes.h"
#include "server/catalogue/catalogue_engine.h"
#include "server/catalogue/writer_queue.h"

namespace {

// How long a connection waits for the catalogue's write lock, in line
// behind the writers of this process or in SQLite for those of others.
constexpr std::chrono::milliseconds kBusyTimeout{10000};

// Gives a statement back to its engine when it goes out of scope.
struct ReleaseStatement {
    void operator()(StatementEngine* s) const { s->release(); }
};

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw CatalogueError(CAT_SQL_ERR, what + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

}  // namespace

class SqliteStatement final : public StatementEngine {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache) : db_(db), stmt_(stmt), cache_(cache) {}
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }

    std::string_view sql() const { return sqlite3_sql(stmt_); }
    void clearState() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    void bindInt(int index, std::int64_t value) override {
        if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
    }
    void bindText(int index, std::string_view value) override {
        if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK)
            fail(db_, "bind");
    }
    void bindBlob(int index, const std::vector<unsigned char>& value) override {
        if (sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK)
            fail(db_, "bind");
    }
    bool step() override;
    void reset() override { clearState(); }
    bool isNull(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    bool isInteger(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER; }
    std::int64_t int64(int column) const override { return sqlite3_column_int64(stmt_, column); }
    std::string_view textView(int column) const override {
        const unsigned char* p = sqlite3_column_text(stmt_, column);
        int n = sqlite3_column_bytes(stmt_, column);
        return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
    }
    std::vector<unsigned char> blob(int column) const override {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
        int n = sqlite3_column_bytes(stmt_, column);
        return p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>();
    }
    void release() override {
        if (cache_ != nullptr)
            cache_->put(this);
        else
            delete this;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    StatementCache* cache_;
};

bool SqliteStatement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    if (rc == SQLITE_CONSTRAINT) {
        const int extended = sqlite3_extended_errcode(db_);
        std::string msg = sqlite3_errmsg(db_);
        sqlite3_reset(stmt_);
        if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY)
            throw CatalogueError(CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME, msg);
        throw CatalogueError(CAT_SQL_ERR, "constraint: " + msg);
    }
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    throw CatalogueError(CAT_SQL_ERR, "step: " + msg);
}

SqliteStatement* StatementCache::take(const std::string& sql) {
    auto it = byText_.find(std::string_view(sql));
    if (it == byText_.end()) return nullptr;
    SqliteStatement* stmt = *it->second;
    lru_.erase(it->second);
    byText_.erase(it);
    return stmt;
}

void StatementCache::put(SqliteStatement* stmt) {
    stmt->clearState();
    const std::string_view text = stmt->sql();
    if (byText_.count(text) != 0) {  // an idle twin is kept already
        delete stmt;
        return;
    }
    lru_.push_front(stmt);
    byText_.emplace(text, lru_.begin());
    if (lru_.size() > kCapacity) {
        SqliteStatement* oldest = lru_.back();
        byText_.erase(oldest->sql());
        lru_.pop_back();
        delete oldest;
    }
}

void StatementCache::clear() {
    byText_.clear();
    for (SqliteStatement* stmt : lru_) delete stmt;
    lru_.clear();
}

namespace {

class SqliteEngine final : public DbEngine {
public:
    SqliteEngine(const std::string& path, bool create);
    ~SqliteEngine() override {
        statements_.clear();  // a connection closes only when no statement is left
        sqlite3_close(db_);   // and rolls back what it left open
        if (holdsTurn_) writers_->leave();
    }

    void exec(const std::string& sql) override;
    void execSchema(const std::string& ddl) override { exec(ddl); }
    StatementEngine* prepare(const std::string& sql) override {
        SqliteStatement* cached = statements_.take(sql);
        if (cached != nullptr) return cached;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
            fail(db_, "prepare");
        return new SqliteStatement(db_, stmt, &statements_);
    }
    int changes() const override { return sqlite3_changes(db_); }
    bool readsRowsOnDemand() const override { return true; }
    CatalogueStamp stamp() override;
    void beginWrite() override;
    void beginWriteOf(const std::vector<std::string>&) override { beginWrite(); }
    void commit() override {
        exec("COMMIT");
        leaveTurnWhenDone();
    }
    void rollback() override;
    // NORMAL under WAL: a commit is in the log at once and on the disk with
    // the next FULL commit or checkpoint, whichever comes first.
    // The setting cannot fail on an open connection short of memory.
    void setCommitsWaitForDisk(bool wait) noexcept override {
        sqlite3_exec(db_, wait ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }

private:
    void leaveTurnWhenDone();

    sqlite3* db_ = nullptr;
    StatementCache statements_;
    std::shared_ptr<WriterQueue> writers_;
    bool holdsTurn_ = false;
};

// Settings of the library as a whole, made before it first starts: no
// memory statistics, whose one process-wide lock every allocation of every
// connection would take. Each connection is used by one thread at a time
// (opened without its own mutex); the library keeps its core locks.
void configureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // refused when already started: only slower then
        sqlite3_initialize();
    });
}

SqliteEngine::SqliteEngine(const std::string& path, bool create) {
    configureLibrary();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw CatalogueError(CAT_CONNECT_ERR, "open " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, static_cast<int>(kBusyTimeout.count()));
    const char* file = sqlite3_db_filename(db_, "main");
    writers_ = WriterQueue::of(file != nullptr ? file : path);
    exec("PRAGMA journal_mode=WAL");
    // Every commit reaches the disk before the reply: with NORMAL a power loss
    // could roll back puts the clients were told had succeeded.
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
    exec("PRAGMA case_sensitive_like=ON");
    // PostgreSQL's octet_length: the length of a text in bytes.
    sqlite3_create_function_v2(
        db_, "octet_length", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
        [](sqlite3_context* context, int, sqlite3_value** args) {
            if (sqlite3_value_type(args[0]) == SQLITE_NULL)
                sqlite3_result_null(context);
            else
                sqlite3_result_int64(context, sqlite3_value_bytes(args[0]));
        },
        nullptr, nullptr, nullptr);
}

void SqliteEngine::beginWrite() {
    const bool tookTurn = !holdsTurn_;  // a nested begin fails in SQLite and leaves the outer turn alone
    if (tookTurn) {
        if (!writers_->enter(WriterQueue::Clock::now() + kBusyTimeout))
            throw CatalogueError(CAT_SQL_ERR, "begin: the catalogue stayed locked by other writers");
        holdsTurn_ = true;
    }
    try {
        exec("BEGIN IMMEDIATE");
    } catch (...) {
        if (tookTurn) leaveTurnWhenDone();
        throw;
    }
}

void SqliteEngine::rollback() {
    try {
        exec("ROLLBACK");
    } catch (...) {
        leaveTurnWhenDone();
        throw;
    }
    leaveTurnWhenDone();
}

// The turn ends with the transaction: a COMMIT that failed busy leaves it open.
void SqliteEngine::leaveTurnWhenDone() {
    if (!holdsTurn_ || sqlite3_get_autocommit(db_) == 0) return;
    holdsTurn_ = false;
    writers_->leave();
}

void SqliteEngine::exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw CatalogueError(CAT_SQL_ERR, msg);
    }
}

CatalogueStamp SqliteEngine::stamp() {
    std::unique_ptr<StatementEngine, ReleaseStatement> s(prepare("PRAGMA data_version"));
    if (!s->step()) fail(db_, "data_version");
    return CatalogueStamp{s->int64(0), sqlite3_total_changes64(db_), {}};
}

}  // namespace

std::unique_ptr<DbEngine> openSqliteCatalogue(const std::string& path, bool create) {
    return std::make_unique<SqliteEngine>(path, create);
}
