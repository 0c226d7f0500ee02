#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/catalogue_engine.h"

// A catalogue failure carrying the status to answer with (CAT_SQL_ERR for
// database failures, or a specific CAT_* code thrown by helpers).
struct CatalogueError : std::runtime_error {
    CatalogueError(int statusCode, const std::string& what) : std::runtime_error(what), status(statusCode) {}
    int status;
};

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
    void run() { while (step()) {} }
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

// What a connection can tell of the catalogue's content: equal stamps mean
// that nothing was committed by other connections and nothing changed
// through this one in between.
struct CatalogueStamp {
    std::int64_t dataVersion = -1;  // others' commits
    std::int64_t ownChanges = -1;   // rows changed through this connection
    std::string snapshot;           // others' commits, where a number cannot tell them
    bool operator==(const CatalogueStamp&) const = default;
};

// Limits of a server's sessions with a PostgreSQL catalogue.
struct CatalogueLimits {
    // Connections kept by the server and lent per statement or per
    // transaction ("catalogueConnections").
    size_t connections = defaultCatalogueConnections();
    // PostgreSQL ends a statement that runs longer ("catalogueStatementTimeout")
    // and a session idle inside a transaction ("catalogueIdleTransactionTimeout").
    int statementTimeoutSeconds = 60;
    int idleTransactionTimeoutSeconds = 10;
    // A catalogue peer silent this long is given up, on both ends of the
    // link: TCP keepalives and user time-out ("catalogueTcpTimeout", 0: the
    // system's).
    int tcpTimeoutSeconds = 10;

    static size_t defaultCatalogueConnections();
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
// to decide what to write (a queued rule, a server's entry).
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

class PostgresPool;

// The catalogue of one server: hands each thread its own connection to a
// SQLite file, or its own view of the server's pooled PostgreSQL connections.
class Catalogue {
public:
    explicit Catalogue(std::string path, const CatalogueLimits& limits = {});
    ~Catalogue();
    // The calling thread's connection, opened on first use; the first one
    // opened adds the indexes an older catalogue lacks.
    Db& db();
    const std::string& path() const { return path_; }

private:
    std::unique_ptr<Db> open();

    std::string path_;
    CatalogueLimits limits_;
    std::mutex poolMutex_;
    std::shared_ptr<PostgresPool> pool_;
    std::once_flag indexesChecked_;
};

// Seconds since 1970, the catalogue's time unit.
std::int64_t catalogueNow();
