#pragma once

#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/catalogue/catalogue_engine.h"

struct sqlite3;
struct sqlite3_stmt;

class SqliteStatement;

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
    SqliteStatement* take(const std::string& sql);
    // Resets the statement, drops its bindings and keeps it for reuse; the
    // least recently used one is destroyed when the cache is full.
    void put(SqliteStatement* stmt);
    void clear();

private:
    std::list<SqliteStatement*> lru_;
    // Keys point into the SQL text that each statement keeps.
    std::unordered_map<std::string_view, std::list<SqliteStatement*>::iterator> byText_;
};

// A SQLite catalogue file: WAL journal, foreign keys, busy timeout, and
// case-sensitive LIKE (catalogue names are case-sensitive).
std::unique_ptr<DbEngine> openSqliteCatalogue(const std::string& path, bool create);
