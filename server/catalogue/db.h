#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/catalogue/catalogue_engine.h"

// One prepared statement. Parameters are 1-based, columns 0-based. A
// statement from Db::prepare goes back to its connection when destroyed.
class Statement {
public:
    explicit Statement(StatementEngine* engine) : engine_(engine) {}
    ~Statement() {
        if (engine_ != nullptr) engine_->release();
    }
    Statement(Statement&& other) noexcept : engine_(other.engine_) { other.engine_ = nullptr; }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value) {
        engine_->bindInt(index, value);
        return *this;
    }
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, const std::string& value) {
        engine_->bindText(index, value);
        return *this;
    }
    Statement& bind(int index, const char* value) {
        engine_->bindText(index, value);
        return *this;
    }
    Statement& bindBlob(int index, const std::vector<unsigned char>& value) {
        engine_->bindBlob(index, value);
        return *this;
    }
    // Binds the arguments to parameters 1, 2, ...
    template <class... Args>
    Statement& bindAll(const Args&... args) {
        int index = 1;
        (bind(index++, args), ...);
        return *this;
    }

    bool step() { return engine_->step(); }  // true when a row is ready; false when done
    void run() {
        while (step()) {
        }
    }
    void reset() { engine_->reset(); }
    // The id an INSERT ... RETURNING gives back.
    std::int64_t returnedId();

    bool isNull(int column) const { return engine_->isNull(column); }
    bool isInteger(int column) const { return engine_->isInteger(column); }
    std::int64_t int64(int column) const { return engine_->int64(column); }
    std::string text(int column) const { return std::string(engine_->textView(column)); }
    // The text of a column, valid until the next step or reset.
    std::string_view textView(int column) const { return engine_->textView(column); }
    std::vector<unsigned char> blob(int column) const { return engine_->blob(column); }

private:
    StatementEngine* engine_;
};

// True when the catalogue location names a PostgreSQL database
// ("postgresql://..." or "postgres://...") rather than a SQLite file.
bool isPostgresLocation(const std::string& location);

// One connection to the catalogue at location: a SQLite file (WAL journal,
// foreign keys, busy timeout, case-sensitive LIKE) or a PostgreSQL URL.
// create: a SQLite file may be created.
class Db {
public:
    explicit Db(const std::string& location, bool create = false);
    explicit Db(std::unique_ptr<DbEngine> engine);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const std::string& sql) { engine_->exec(sql); }
    // CREATE TABLE / CREATE INDEX statements, in the SQLite dialect.
    void execSchema(const std::string& ddl) { engine_->execSchema(ddl); }
    // A statement of this text, reused from the connection's cache when an
    // idle one is there.
    Statement prepare(const std::string& sql) { return Statement(engine_->prepare(sql)); }
    CatalogueStamp stamp();
    int changes() const { return engine_->changes(); }
    DbEngine& engine() { return *engine_; }

private:
    std::unique_ptr<DbEngine> engine_;
};

// A write transaction (BEGIN IMMEDIATE or its equivalent); rolls back
// unless committed. Not nestable. Given paths, it changes only their rows
// and what lies below them, and on PostgreSQL runs beside the transactions
// of other paths (those of paths above, below or equal take turns); given
// none, it changes only rows of its own, by key, that no other writer reads
// to decide what to write (a queued rule, a server's entry). Besides paths
// it may name rows of other kinds, as "user NAME" or "resource NAME" (names
// without a leading slash), whose writers take turns alike. Made without
// paths at all, it excludes every other writer (a new catalogue's first
// rows).
class Transaction {
public:
    explicit Transaction(Db& db);
    Transaction(Db& db, const std::vector<std::string>& paths);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Db& db_;
    bool done_ = false;
};

// Commits that return before they reach the disk while it lives, for state
// whose loss at a power cut costs nothing lasting (the login budget).
class QuickCommits {
public:
    explicit QuickCommits(Db& db) : db_(db) { db_.engine().setCommitsWaitForDisk(false); }
    ~QuickCommits() { db_.engine().setCommitsWaitForDisk(true); }
    QuickCommits(const QuickCommits&) = delete;
    QuickCommits& operator=(const QuickCommits&) = delete;

private:
    Db& db_;
};

// Seconds since 1970, the catalogue's time unit.
std::int64_t catalogueNow();
