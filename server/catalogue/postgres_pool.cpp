/*
 * Lends a bounded set of libpq connections to the threads of a server and opens, checks and closes
 * them as needed. A caller gets a lease from take(), runs its work and gives the connection back
 * through put(), which keeps it idle or closes it. The idle list, the count in open_ and the
 * refusal pause are guarded by mutex_, and freed_ wakes a waiting caller. Translated statement
 * texts are shared by the connections under a lock of their own, while each connection keeps its
 * own names for those it has prepared. Failures reported by libpq become CatalogueError.
 */
#include "server/catalogue/postgres_pool.h"

#include <poll.h>

#include <cstring>

#include "core/error_codes.h"
#include "core/gcc12_restrict.h"
#include "core/log.h"
#include "server/catalogue/postgres_dialect.h"

namespace {

// Statement texts whose PostgreSQL form is kept, and prepared by name on
// each connection; further texts are translated and run unnamed each time.
constexpr size_t kKeptTexts = 512;
// How long the open connections are shared after the database refused one
// more before another is tried.
constexpr std::chrono::seconds kRefusalPause{5};

std::string trimmed(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

// The database said no to one more session (max_connections reached).
struct Refused : CatalogueError {
    using CatalogueError::CatalogueError;
};

// A failed connection attempt leaves no result to read an SQLSTATE from, so the wording of the
// message decides.
bool isRefusal(const std::string& message) {
    return message.find("too many clients") != std::string::npos ||
           message.find("remaining connection slots are reserved") != std::string::npos;
}

// Without a processor of its own, libpq prints notices to stderr.
void ignoreNotice(void*, const char*) {}

// The limits of this server's own sessions: PostgreSQL ends a statement
// that runs too long and a session left idle inside a transaction, and
// drops a silent peer as the server's side does.
std::string sessionSettings(const CatalogueLimits& l) {
    const int t = l.tcpTimeoutSeconds;
    auto set = [](const char* name, long long value) {
        return std::string("SET ") + name + " = " + std::to_string(value) + ";";
    };
    std::string sql = set("statement_timeout", 1000LL * l.statementTimeoutSeconds) +
                      set("idle_in_transaction_session_timeout", 1000LL * l.idleTransactionTimeoutSeconds);
    // With t = 30 a silent peer is probed after 15 s and then every 5 s, three times, which again
    // makes 30 s. Zero leaves the server's own TCP settings in force.
    if (t > 0)
        sql += set("tcp_keepalives_idle", std::max(1, t / 2)) + set("tcp_keepalives_interval", std::max(1, t / 6)) +
               set("tcp_keepalives_count", 3) + set("tcp_user_timeout", 1000LL * t);
    return sql;
}

}  // namespace

void throwPostgresFailure(const PGresult* result, PGconn* conn, const std::string& what) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string message = trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(conn));
    // The duplicate key code has to be tested before its class 23, which would match it too.
    if (state != nullptr && std::strcmp(state, "23505") == 0)
        throw CatalogueError(CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME, message);
    if (state != nullptr && std::strncmp(state, "23", 2) == 0)
        throw CatalogueError(CAT_SQL_ERR, "constraint: " + message);
    if (PQstatus(conn) == CONNECTION_BAD) throw CatalogueError(CAT_CONNECT_ERR, what + ": " + message);
    throw CatalogueError(CAT_SQL_ERR, what + ": " + message);
}

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
const std::string& PostgresConnection::preparedName(const PostgresText& text) {
    // Static, because the function returns a reference. An empty name tells the caller to send the
    // full text.
    static const std::string unnamed;
    if (!text.cached) return unnamed;
    ++runs_;
    // The key is the address of the text, so a cached text must outlive the connection's use of
    // it. Names run s0, s1 and so on by map size, which stays unique only while no entry is
    // removed.
    auto found = names_.find(&text);
    if (found != names_.end()) return found->second;
    std::string name = "s" + std::to_string(names_.size());
    PostgresResult r(PQprepare(conn_, name.c_str(), text.sql.c_str(), 0, nullptr));
    if (!r.ok()) throwPostgresFailure(r.handle, conn_, "prepare");
    return names_.emplace(&text, std::move(name)).first->second;
}
NIMBO_GCC12_FALSE_RESTRICT_END

bool PostgresConnection::reusable() const {
    // A connection inside an open or failed transaction is not idle, so put() closes it and the
    // server rolls the work back.
    return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

bool PostgresConnection::stillUp() {
    if (PQstatus(conn_) != CONNECTION_OK) return false;
    pollfd p{PQsocket(conn_), POLLIN | POLLRDHUP, 0};
    // A zero timeout makes this a check without waiting: no event means the socket is quiet and
    // not closed by the peer. Mere input is read below, which may reveal a lost connection.
    if (::poll(&p, 1, 0) == 0) return true;
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
    return PQconsumeInput(conn_) == 1 && PQstatus(conn_) == CONNECTION_OK;
}

void PostgresConnection::replanWhenDue() {
    if (runs_ < replanAt_) return;
    replanAt_ *= 2;
    // Drops cached plans but keeps the prepared statements, so the names stay valid. The threshold
    // doubles each time, so this gets rarer as runs_ grows. An error needs no handling here, since
    // put() tests the connection again.
    PostgresResult r(PQexec(conn_, "DISCARD PLANS"));
}

PostgresPool::Lease& PostgresPool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // The connection held so far must go back before pool_ and conn_ are overwritten.
        giveBack();
        pool_ = other.pool_;
        conn_ = std::move(other.conn_);
    }
    return *this;
}

void PostgresPool::Lease::giveBack() {
    if (conn_) pool_->put(std::move(conn_));
}

PostgresPool::PostgresPool(std::string url, const CatalogueLimits& limits) : url_(std::move(url)), limits_(limits) {
    // Counted before connecting, since put() expects the connection in open_ and lowers it when
    // closing one. Connecting here makes a bad URL fail at construction.
    ++open_;
    try {
        put(connect());
    } catch (...) {
        --open_;
        throw;
    }
}

PostgresPool::~PostgresPool() = default;

std::unique_ptr<PostgresConnection> PostgresPool::connect() {
    // At least 2, because libpq takes 0 as waiting without limit.
    const std::string connectTimeout = std::to_string(std::max(2, limits_.tcpTimeoutSeconds));
    const std::string userTimeout = std::to_string(1000LL * limits_.tcpTimeoutSeconds);
    const std::string idle = std::to_string(std::max(1, limits_.tcpTimeoutSeconds / 2));
    const std::string interval = std::to_string(std::max(1, limits_.tcpTimeoutSeconds / 6));
    // Settings before dbname are defaults that the URL may override.
    const char* keys[] = {"connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval",
                          "keepalives_count", "tcp_user_timeout", "dbname",          nullptr};
    const char* values[] = {connectTimeout.c_str(), "1",          idle.c_str(), interval.c_str(), "3",
                            userTimeout.c_str(),    url_.c_str(), nullptr};
    // The final 1 makes libpq expand the dbname entry as a whole connection string.
    auto conn = std::make_unique<PostgresConnection>(PQconnectdbParams(keys, values, 1));
    if (conn->get() == nullptr)
        throw CatalogueError(CAT_CONNECT_ERR, "cannot connect to the catalogue database: out of memory");
    if (PQstatus(conn->get()) != CONNECTION_OK) {
        const std::string message = trimmed(PQerrorMessage(conn->get()));
        if (isRefusal(message))
            throw Refused(CAT_CONNECT_ERR,
                          "the catalogue database refuses more connections (" + message +
                              "): raise its max_connections, or lower catalogueConnections of its servers");
        throw CatalogueError(CAT_CONNECT_ERR, "cannot connect to the catalogue database: " + message);
    }
    PQsetNoticeProcessor(conn->get(), ignoreNotice, nullptr);
    PostgresResult r(PQexec(conn->get(), sessionSettings(limits_).c_str()));
    if (!r.ok()) throwPostgresFailure(r.handle, conn->get(), "session settings");
    return conn;
}

// The caller must hold mutex_, as the lock parameter signals. The connection returned last is
// tried first, and dead ones leave the count so that new ones can replace them.
std::unique_ptr<PostgresConnection> PostgresPool::idleConnection(std::unique_lock<std::mutex>&) {
    while (!idle_.empty()) {
        std::unique_ptr<PostgresConnection> conn = std::move(idle_.back());
        idle_.pop_back();
        if (conn->stillUp()) return conn;
        --open_;  // lost while idle (the database restarted or failed over)
    }
    return nullptr;
}

PostgresPool::Lease PostgresPool::take() {
    using Clock = std::chrono::steady_clock;
    const int waitSeconds = limits_.statementTimeoutSeconds > 0 ? limits_.statementTimeoutSeconds : 60;
    const auto deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    std::unique_lock<std::mutex> lock(mutex_);
    bool late = false;
    for (;;) {
        if (auto conn = idleConnection(lock)) return Lease(this, std::move(conn));
        // With nothing open, the refusal pause is ignored, because no connection could come back
        // to wait for.
        if (open_ < limits_.connections && (open_ == 0 || Clock::now() >= refusedUntil_)) {
            // The place is reserved before unlocking, so that threads connecting at the same time
            // cannot exceed the limit.
            ++open_;
            lock.unlock();
            try {
                return Lease(this, connect());
            } catch (const Refused& e) {
                lock.lock();
                if (--open_ == 0) throw CatalogueError(e.status, e.what());
                writeLog(LOG_NOTICE, "%s; sharing the %zu open ones", e.what(), open_);
                refusedUntil_ = Clock::now() + kRefusalPause;
                continue;
            } catch (...) {
                lock.lock();
                --open_;
                // The reserved place is free again, so a waiting thread may try to open a
                // connection itself.
                freed_.notify_one();
                throw;
            }
        }
        if (late)
            throw CatalogueError(CAT_CONNECT_ERR, "all " + std::to_string(open_) +
                                                      " catalogue connections of this server stayed busy for " +
                                                      std::to_string(waitSeconds) + " s");
        // A timeout does not throw at once: the loop looks once more for a connection before
        // giving up.
        late = freed_.wait_until(lock, deadline) == std::cv_status::timeout;
    }
}

void PostgresPool::put(std::unique_ptr<PostgresConnection> conn) {
    // Done before locking, as it may wait for the server. It can also break the connection, hence
    // the second test below.
    if (conn->reusable()) conn->replanWhenDue();
    std::unique_lock<std::mutex> lock(mutex_);
    if (conn->reusable()) {
        idle_.push_back(std::move(conn));
    } else {
        --open_;
        // Closing happens outside the lock so that other threads need not wait for it. The notice
        // below is still due, because a waiter can now open a replacement.
        lock.unlock();
        conn.reset();
        lock.lock();
    }
    freed_.notify_one();
}

std::shared_ptr<const PostgresText> PostgresPool::translated(const std::string& sqliteText) {
    std::lock_guard<std::mutex> lock(textsMutex_);
    auto found = texts_.find(sqliteText);
    if (found != texts_.end()) return found->second;
    auto text = std::make_shared<PostgresText>();
    text->sql = postgresStatement(sqliteText, &text->paramCount);
    // Only this exact prefix counts as read-only and may be repeated on a fresh connection; a
    // statement starting with WITH does not.
    text->readOnly = sqliteText.rfind("SELECT ", 0) == 0;
    if (texts_.size() >= kKeptTexts) return text;
    text->cached = true;
    // Entries are not evicted: connections use the address of a kept text as key, and a new text
    // at a reused address would find the wrong prepared statement.
    texts_.emplace(sqliteText, text);
    return text;
}
