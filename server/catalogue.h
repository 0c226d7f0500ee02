#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A catalogue failure carrying the status to answer with (CAT_SQL_ERR for
// SQLite failures, or a specific CAT_* code thrown by helpers).
struct CatalogueError : std::runtime_error {
    CatalogueError(int statusCode, const std::string& what) : std::runtime_error(what), status(statusCode) {}
    int status;
};

// One prepared statement. Parameters are 1-based, columns 0-based.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql);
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
    std::int64_t int64(int column) const;
    std::string text(int column) const;
    std::vector<unsigned char> blob(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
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
    Statement prepare(const std::string& sql) { return Statement(db_, sql); }
    std::int64_t lastInsertId() const;
    int changes() const;

private:
    sqlite3* db_ = nullptr;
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
    Db& db();  // the calling thread's connection, opened on first use
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Seconds since 1970, the catalogue's time unit.
std::int64_t catalogueNow();
