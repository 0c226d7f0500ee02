#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/base/config.h"
#include "server/catalogue/catalogue_engine.h"

// Throws the CatalogueError that a failed call on conn means (result may be
// null): a unique violation, another constraint, a lost connection or any
// other failure.
[[noreturn]] void throwPostgresFailure(const PGresult* result, PGconn* conn, const std::string& what);

// A result of libpq, cleared when it goes.
struct PostgresResult {
    PGresult* handle = nullptr;
    explicit PostgresResult(PGresult* r = nullptr) : handle(r) {}
    ~PostgresResult() { PQclear(handle); }
    PostgresResult(const PostgresResult&) = delete;
    PostgresResult& operator=(const PostgresResult&) = delete;
    void reset(PGresult* r = nullptr) {
        PQclear(handle);
        handle = r;
    }
    bool ok() const {
        const ExecStatusType s = PQresultStatus(handle);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
};

// A statement in its PostgreSQL form.
struct PostgresText {
    std::string sql;
    int paramCount = 0;
    bool cached = false;    // kept by the pool: may be prepared on each connection
    bool readOnly = false;  // a SELECT: may run again when its connection broke
};

// One session with the catalogue database and the statements prepared on it.
class PostgresConnection {
public:
    explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
    ~PostgresConnection() { PQfinish(conn_); }
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    PGconn* get() const { return conn_; }
    // The name this connection prepared text under, preparing it first when
    // needed; empty for a text to run unnamed.
    const std::string& preparedName(const PostgresText& text);
    // False when the session is gone or a transaction was left open.
    bool reusable() const;
    // An idle session whose server has hung up, or sent anything but
    // notices, cannot serve the next statement.
    bool stillUp();
    // PostgreSQL keeps the plan it made for a prepared statement, costed on
    // the tables as they were then: made on an empty catalogue, a name
    // lookup may scan a whole collection for good. The plans are made again
    // after 256, 512, 1024, ... runs of the statements, so that they follow
    // the catalogue as it grows at no cost once it has.
    void replanWhenDue();

private:
    PGconn* conn_;
    std::unordered_map<const PostgresText*, std::string> names_;
    std::uint64_t runs_ = 0;
    std::uint64_t replanAt_ = 256;
};

// The connections of one server to its PostgreSQL catalogue: at most
// limits.connections, opened when first needed, each lent to one caller at
// a time (for one statement, or for a whole transaction) and given back.
class PostgresPool {
public:
    // Opens the first connection; throws CatalogueError when it cannot.
    PostgresPool(std::string url, const CatalogueLimits& limits);
    ~PostgresPool();
    PostgresPool(const PostgresPool&) = delete;
    PostgresPool& operator=(const PostgresPool&) = delete;

    // A connection lent until the lease ends.
    class Lease {
    public:
        Lease() = default;
        Lease(PostgresPool* pool, std::unique_ptr<PostgresConnection> conn) : pool_(pool), conn_(std::move(conn)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease() { giveBack(); }
        PostgresConnection& operator*() const { return *conn_; }
        PostgresConnection* operator->() const { return conn_.get(); }
        explicit operator bool() const { return conn_ != nullptr; }
        void giveBack();

    private:
        PostgresPool* pool_ = nullptr;
        std::unique_ptr<PostgresConnection> conn_;
    };

    // A free connection, a new one while fewer than the limit are open, or
    // the first one given back; throws CatalogueError CAT_CONNECT_ERR when
    // none comes within the statement time-out or the database refuses one.
    Lease take();
    // The PostgreSQL form of a statement; the most used ones are kept.
    std::shared_ptr<const PostgresText> translated(const std::string& sqliteText);
    const CatalogueLimits& limits() const { return limits_; }

private:
    std::unique_ptr<PostgresConnection> connect();
    std::unique_ptr<PostgresConnection> idleConnection(std::unique_lock<std::mutex>& lock);
    void put(std::unique_ptr<PostgresConnection> conn);

    const std::string url_;
    const CatalogueLimits limits_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<PostgresConnection>> idle_;
    size_t open_ = 0;  // lent, idle, or being opened
    // While the database refuses more sessions, the open ones are shared.
    std::chrono::steady_clock::time_point refusedUntil_{};
    std::mutex textsMutex_;
    std::unordered_map<std::string, std::shared_ptr<const PostgresText>> texts_;  // by SQLite text
};
