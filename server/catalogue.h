#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A catalogue failure carrying the status to answer with (CAT_SQL_ERR for
// SQLite failures, or a specific CAT_* code thrown by helpers).
struct CatalogueError : std::runtime_error {
    CatalogueError(int statusCode, const std::string& what) : std::runtime_error(what), status(statusCode) {}
    int status;
};

// Idle prepared statements of one connection, by SQL text, most recently
// used first. A statement is in the cache only while no Statement holds it,
// so statements in use at the same time never share a handle.
class StatementCache {
public:
    static constexpr size_t kCapacity = 64;

    StatementCache() = default;
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // An idle statement of exactly this text, now owned by the caller; or null.
    sqlite3_stmt* take(const std::string& sql);
    // Resets the statement, drops its bindings and keeps it for reuse; the
    // least recently used one is finalized when the cache is full.
    void put(sqlite3_stmt* stmt);
    void clear();

private:
    std::list<sqlite3_stmt*> lru_;
    // Keys point into the SQL text that each statement keeps.
    std::unordered_map<std::string_view, std::list<sqlite3_stmt*>::iterator> byText_;
};

// One prepared statement. Parameters are 1-based, columns 0-based. A
// statement from Db::prepare goes back to its connection's cache when
// destroyed.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql);
    Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache) : db_(db), stmt_(stmt), cache_(cache) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, const std::string& value);
    Statement& bind(int index, const char* value) { return bind(index, std::string(value)); }
    Statement& bindBlob(int index, const std::vector<unsigned char>& value);
    // Binds the arguments to parameters 1, 2, ...
    template <class... Args>
    Statement& bindAll(const Args&... args) {
        int index = 1;
        (bind(index++, args), ...);
        return *this;
    }

    bool step();  // true when a row is ready; false when done
    void run() { while (step()) {} }
    void reset();

    bool isNull(int column) const;
    bool isInteger(int column) const;
    std::int64_t int64(int column) const;
    std::string text(int column) const;
    // The text of a column, valid until the next step or reset.
    std::string_view textView(int column) const;
    std::vector<unsigned char> blob(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    StatementCache* cache_ = nullptr;  // null: finalized when destroyed
};

// What a connection can tell of the catalogue's content: equal stamps mean
// that nothing was committed by other connections and nothing changed
// through this one in between.
struct CatalogueStamp {
    std::int64_t dataVersion = -1;  // others' commits
    std::int64_t ownChanges = -1;   // rows changed through this connection
    bool operator==(const CatalogueStamp&) const = default;
};

// One SQLite connection: WAL journal, foreign keys, busy timeout, and
// case-sensitive LIKE (catalogue names are case-sensitive).
class Db {
public:
    explicit Db(const std::string& path, bool create = false);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const std::string& sql);
    // A statement of this text, reused from the connection's cache when an
    // idle one is there.
    Statement prepare(const std::string& sql);
    std::int64_t lastInsertId() const;
    CatalogueStamp stamp();
    int changes() const;

private:
    sqlite3* db_ = nullptr;
    StatementCache statements_;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back unless committed. Not nestable.
class Transaction {
public:
    explicit Transaction(Db& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Db& db_;
    bool done_ = false;
};

// The catalogue of one server: hands each thread its own connection.
class Catalogue {
public:
    explicit Catalogue(std::string path) : path_(std::move(path)) {}
    // The calling thread's connection, opened on first use; the first one
    // opened adds the indexes an older catalogue lacks.
    Db& db();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::once_flag indexesChecked_;
};

// Seconds since 1970, the catalogue's time unit.
std::int64_t catalogueNow();
