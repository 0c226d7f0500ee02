#include "server/catalogue.h"

#include <sqlite3.h>

#include <ctime>
#include <map>
#include <memory>

#include "core/error_codes.h"
#include "server/schema.h"

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw CatalogueError(CAT_SQL_ERR, what + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

}  // namespace

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db), stmt_(nullptr) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
        fail(db, "prepare");
}

Statement::~Statement() {
    if (cache_ != nullptr && stmt_ != nullptr) cache_->put(stmt_);
    else sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_), cache_(other.cache_) {
    other.stmt_ = nullptr;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
    return *this;
}

Statement& Statement::bind(int index, const std::string& value) {
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Statement& Statement::bindBlob(int index, const std::vector<unsigned char>& value) {
    if (sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

bool Statement::step() {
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

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

bool Statement::isInteger(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER; }

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::string_view Statement::textView(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}

std::vector<unsigned char> Statement::blob(int column) const {
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>();
}

sqlite3_stmt* StatementCache::take(const std::string& sql) {
    auto it = byText_.find(std::string_view(sql));
    if (it == byText_.end()) return nullptr;
    sqlite3_stmt* stmt = *it->second;
    lru_.erase(it->second);
    byText_.erase(it);
    return stmt;
}

void StatementCache::put(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    const std::string_view text(sqlite3_sql(stmt));
    if (byText_.count(text) != 0) {  // an idle twin is kept already
        sqlite3_finalize(stmt);
        return;
    }
    lru_.push_front(stmt);
    byText_.emplace(text, lru_.begin());
    if (lru_.size() > kCapacity) {
        sqlite3_stmt* oldest = lru_.back();
        byText_.erase(std::string_view(sqlite3_sql(oldest)));
        lru_.pop_back();
        sqlite3_finalize(oldest);
    }
}

void StatementCache::clear() {
    byText_.clear();
    for (sqlite3_stmt* stmt : lru_) sqlite3_finalize(stmt);
    lru_.clear();
}

Db::Db(const std::string& path, bool create) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw CatalogueError(CAT_CONNECT_ERR, "open " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, 10000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
    exec("PRAGMA case_sensitive_like=ON");
}

Db::~Db() {
    statements_.clear();  // a connection closes only when no statement is left
    sqlite3_close(db_);
}

Statement Db::prepare(const std::string& sql) {
    sqlite3_stmt* stmt = statements_.take(sql);
    if (stmt == nullptr && sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        fail(db_, "prepare");
    return Statement(db_, stmt, &statements_);
}

void Db::exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw CatalogueError(CAT_SQL_ERR, msg);
    }
}

std::int64_t Db::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int Db::changes() const { return sqlite3_changes(db_); }

CatalogueStamp Db::stamp() {
    auto s = prepare("PRAGMA data_version");
    if (!s.step()) fail(db_, "data_version");
    return CatalogueStamp{s.int64(0), sqlite3_total_changes64(db_)};
}

Transaction::Transaction(Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    if (!done_) {
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    done_ = true;
}

Db& Catalogue::db() {
    thread_local std::map<std::string, std::unique_ptr<Db>> connections;  // by catalogue file
    auto& slot = connections[path_];
    if (!slot) {
        auto db = std::make_unique<Db>(path_);
        std::call_once(indexesChecked_, [&] { createMissingIndexes(*db); });
        slot = std::move(db);
    }
    return *slot;
}

std::int64_t catalogueNow() { return static_cast<std::int64_t>(std::time(nullptr)); }
