/*
 * Runs the catalogue's SQL over one libpq connection. The engine translates a statement's SQLite
 * text, prepares it on the server and caches it under that text; the statement object it hands out
 * collects bound values, executes on its first step and then reads rows from the stored result.
 * Statements use the engine's connection and row counters, so the engine has to outlive them.
 * Write transactions run from beginWrite to commit or rollback, and a flag kept between them stops
 * a lost session from being replaced unnoticed.
 */
#include "server/postgres_engine.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/error_codes.h"
#include "server/catalogue.h"
#include "server/postgres_dialect.h"

namespace {

// Held by every write transaction: writers of all servers on one catalogue
// take turns, as SQLite's BEGIN IMMEDIATE makes them.
constexpr const char* kBeginWrite = "BEGIN; SELECT pg_advisory_xact_lock(7236832915624337007)";
// Prepared statements kept per connection; further texts run unnamed.
constexpr size_t kNamedStatements = 512;

constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kBytea = 17;

// The message is copied before throwing, because unwinding clears the caller's result. The unique
// violation 23505 is tested before its whole class 23, so a duplicate gets its own error code
// while a foreign key violation, 23503, becomes a general constraint error. Without a result the
// text comes from the connection.
[[noreturn]] void failWith(const PGresult* result, PGconn* conn, const std::string& what) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = result ? PQresultErrorMessage(result) : PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (state != nullptr && std::strcmp(state, "23505") == 0)
        throw CatalogueError(CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME, message);
    if (state != nullptr && std::strncmp(state, "23", 2) == 0)
        throw CatalogueError(CAT_SQL_ERR, "constraint: " + message);
    if (PQstatus(conn) == CONNECTION_BAD) throw CatalogueError(CAT_CONNECT_ERR, what + ": " + message);
    throw CatalogueError(CAT_SQL_ERR, what + ": " + message);
}

// Owns one PGresult and clears it exactly once, hence no copies. PQclear accepts null, so an empty
// Result needs no special case.
struct Result {
    PGresult* handle = nullptr;
    explicit Result(PGresult* r = nullptr) : handle(r) {}
    ~Result() { PQclear(handle); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    void reset(PGresult* r = nullptr) {
        PQclear(handle);
        handle = r;
    }
    bool ok() const {
        // For a null handle libpq reports a fatal error status, so a null result is not ok.
        const ExecStatusType s = PQresultStatus(handle);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
};

// Shared by the cache and the statements using it, so clearing the cache leaves a live statement's
// text in place.
struct Prepared {
    std::string name;  // empty: run unnamed
    std::string sql;   // PostgreSQL form
    int paramCount = 0;
};

class PostgresEngine;

class PostgresStatement final : public StatementEngine {
public:
    // The sizes are read through prepared_, not the moved-from argument; this relies on prepared_
    // being declared before values_, and values_ before the two flag vectors.
    PostgresStatement(PostgresEngine& engine, std::shared_ptr<const Prepared> prepared)
        : engine_(engine), prepared_(std::move(prepared)), values_(static_cast<size_t>(prepared_->paramCount)),
          bound_(values_.size(), false), binary_(values_.size(), false) {}

    void bindInt(int index, std::int64_t value) override { bindText(index, std::to_string(value)); }
    void bindText(int index, std::string_view value) override { slot(index).assign(value.data(), value.size()); }
    void bindBlob(int index, const std::vector<unsigned char>& value) override {
        slot(index).assign(reinterpret_cast<const char*>(value.data()), value.size());
        // Must follow slot(), which has just marked the value as text.
        binary_[static_cast<size_t>(index - 1)] = true;
    }
    bool step() override;
    // Drops the rows and the bindings, so the next step() executes again and a parameter not bound
    // anew is sent as NULL.
    void reset() override {
        result_.reset();
        row_ = -1;
        std::fill(bound_.begin(), bound_.end(), false);
        std::fill(binary_.begin(), binary_.end(), false);
    }
    bool isNull(int column) const override { return PQgetisnull(result_.handle, row_, column) != 0; }
    bool isInteger(int column) const override {
        const Oid type = PQftype(result_.handle, column);
        return !isNull(column) && (type == kInt8 || type == kInt4 || type == kInt2);
    }
    std::int64_t int64(int column) const override {
        return isNull(column) ? 0 : std::strtoll(PQgetvalue(result_.handle, row_, column), nullptr, 10);
    }
    // The view points into the stored result and ends with reset() or release(); copy the text to
    // keep it longer.
    std::string_view textView(int column) const override {
        return std::string_view(PQgetvalue(result_.handle, row_, column),
                                static_cast<size_t>(PQgetlength(result_.handle, row_, column)));
    }
    std::vector<unsigned char> blob(int column) const override;
    // Matches the new in PostgresEngine::prepare; the statement must not be touched afterwards.
    void release() override { delete this; }

private:
    // Parameters count from 1 as in SQLite, so index 1 is values_[0]. Rebinding a former blob as
    // text works because the binary flag is cleared here.
    std::string& slot(int index) {
        if (index < 1 || index > prepared_->paramCount)
            throw CatalogueError(CAT_SQL_ERR, "bind: no parameter " + std::to_string(index));
        bound_[static_cast<size_t>(index - 1)] = true;
        binary_[static_cast<size_t>(index - 1)] = false;
        return values_[static_cast<size_t>(index - 1)];
    }
    void execute();

    PostgresEngine& engine_;
    std::shared_ptr<const Prepared> prepared_;
    std::vector<std::string> values_;
    std::vector<bool> bound_, binary_;
    Result result_;
    int row_ = -1;
};

class PostgresEngine final : public DbEngine {
public:
    explicit PostgresEngine(const std::string& url);
    ~PostgresEngine() override { PQfinish(conn_); }

    void exec(const std::string& sql) override { run(postgresStatement(sql)); }
    void execSchema(const std::string& ddl) override;
    StatementEngine* prepare(const std::string& sql) override {
        return new PostgresStatement(*this, preparedFor(sql));
    }
    std::int64_t lastInsertId() override;
    int changes() const override { return changes_; }
    CatalogueStamp stamp() override;
    // Reconnecting is harmless only before BEGIN. The advisory lock belongs to the transaction, so
    // the server frees it at commit or rollback and no unlock is needed.
    void beginWrite() override {
        reconnectIfLost();
        run(kBeginWrite);
        inTransaction_ = true;
    }
    void commit() override;
    void rollback() override {
        // Cleared first, so that even when ROLLBACK fails on a dead connection the next
        // beginWrite() may reconnect.
        inTransaction_ = false;
        run("ROLLBACK");
    }

    PGconn* connection() { return conn_; }
    void noteCommand(const PGresult* result);

private:
    // PQexec takes several commands separated by semicolons, which the BEGIN with its lock and
    // whole schema scripts rely on; the result checked is that of the last command run.
    void run(const std::string& sql) {
        Result r(PQexec(conn_, sql.c_str()));
        if (!r.ok()) failWith(r.handle, conn_, "exec");
    }
    std::shared_ptr<const Prepared> preparedFor(const std::string& sql);
    void reconnectIfLost();

    PGconn* conn_ = nullptr;
    std::unordered_map<std::string, std::shared_ptr<const Prepared>> prepared_;  // by SQLite text
    int changes_ = 0;
    std::int64_t totalChanges_ = 0;
    // While set, reconnectIfLost() throws instead of opening a new session.
    bool inTransaction_ = false;
};

void PostgresStatement::execute() {
    std::vector<const char*> values(values_.size());
    std::vector<int> lengths(values_.size()), formats(values_.size());
    for (size_t i = 0; i < values_.size(); ++i) {
        // A null pointer means SQL NULL to libpq, while a bound empty string still has a non-null
        // data() and stays an empty string.
        values[i] = bound_[i] ? values_[i].data() : nullptr;
        // libpq reads the length for binary values only; text ones end at their terminating zero.
        lengths[i] = static_cast<int>(values_[i].size());
        formats[i] = binary_[i] ? 1 : 0;
    }
    PGconn* conn = engine_.connection();
    const int n = prepared_->paramCount;
    // Parameter types are left for the server to infer. The final 0 asks for text results, which
    // int64() and blob() depend on.
    result_.reset(prepared_->name.empty()
                      ? PQexecParams(conn, prepared_->sql.c_str(), n, nullptr, values.data(), lengths.data(),
                                     formats.data(), 0)
                      : PQexecPrepared(conn, prepared_->name.c_str(), n, values.data(), lengths.data(),
                                       formats.data(), 0));
    if (!result_.ok()) failWith(result_.handle, conn, "step");
    engine_.noteCommand(result_.handle);
}

// The first call executes, later ones only move through rows already fetched. With two rows row_
// goes from -1 to 0 to 1, then the answer is false and stays so until reset(). A command without
// rows does its work and returns false at once.
bool PostgresStatement::step() {
    if (result_.handle == nullptr) execute();
    if (row_ + 1 >= PQntuples(result_.handle)) return false;
    ++row_;
    return true;
}

std::vector<unsigned char> PostgresStatement::blob(int column) const {
    if (isNull(column)) return {};
    if (PQftype(result_.handle, column) != kBytea) {
        const std::string_view text = textView(column);
        return std::vector<unsigned char>(text.begin(), text.end());
    }
    // In text form a bytea arrives escaped, for instance \x4142 for the two bytes 0x41 0x42. libpq
    // allocates the decoded copy, so it goes back through PQfreemem.
    size_t length = 0;
    unsigned char* bytes =
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(result_.handle, row_, column)), &length);
    if (bytes == nullptr) throw CatalogueError(CAT_SQL_ERR, "blob: out of memory");
    std::vector<unsigned char> out(bytes, bytes + length);
    PQfreemem(bytes);
    return out;
}

// Replaces libpq's default processor, which prints notices to stderr.
void ignoreNotice(void*, const char*) {}

PostgresEngine::PostgresEngine(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) {
        std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
        while (!message.empty() && message.back() == '\n') message.pop_back();
        // The destructor does not run when a constructor throws, so the connection is closed here,
        // after its message has been copied.
        PQfinish(conn_);
        conn_ = nullptr;
        throw CatalogueError(CAT_CONNECT_ERR, "cannot connect to the catalogue database: " + message);
    }
    PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
}

// PQstatus tells only what libpq has already noticed: the command that meets a broken connection
// fails, and the next prepare or beginWrite() reconnects.
void PostgresEngine::reconnectIfLost() {
    if (PQstatus(conn_) != CONNECTION_BAD) return;
    // The transaction went with the old session: what follows must not
    // run, and commit, on its own.
    if (inTransaction_) throw CatalogueError(CAT_CONNECT_ERR, "the catalogue connection was lost in a transaction");
    PQreset(conn_);
    prepared_.clear();  // the new session knows none of them
    if (PQstatus(conn_) != CONNECTION_OK) failWith(nullptr, conn_, "reconnect");
}

// Reconnecting comes before the lookup because it empties the cache, whose names would mean
// nothing to the new session.
std::shared_ptr<const Prepared> PostgresEngine::preparedFor(const std::string& sql) {
    reconnectIfLost();
    auto found = prepared_.find(sql);
    if (found != prepared_.end()) return found->second;
    auto p = std::make_shared<Prepared>();
    p->sql = postgresStatement(sql, &p->paramCount);
    if (prepared_.size() >= kNamedStatements) return p;
    // The size serves as a unique number since entries are only added, or all dropped along with
    // their session: s0, s1 and so on up to s511.
    p->name = "s" + std::to_string(prepared_.size());
    Result r(PQprepare(conn_, p->name.c_str(), p->sql.c_str(), 0, nullptr));
    if (!r.ok()) failWith(r.handle, conn_, "prepare");
    prepared_.emplace(sql, p);
    return p;
}

// A status such as "UPDATE 3" sets changes_ to 3; a following "DELETE 2" sets it to 2 and brings
// totalChanges_ to 5. A SELECT leaves both alone.
void PostgresEngine::noteCommand(const PGresult* result) {
    const char* status = PQcmdStatus(const_cast<PGresult*>(result));
    if (std::strncmp(status, "INSERT", 6) != 0 && std::strncmp(status, "UPDATE", 6) != 0 &&
        std::strncmp(status, "DELETE", 6) != 0)
        return;
    changes_ = std::atoi(PQcmdTuples(const_cast<PGresult*>(result)));
    totalChanges_ += changes_;
}

void PostgresEngine::execSchema(const std::string& ddl) {
    const std::string sql = postgresSchema(ddl);
    // Within an open transaction the definitions join it, and committing stays with the caller.
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
        run(sql);
        return;
    }
    // Servers starting together may define the same table at once.
    beginWrite();
    try {
        run(sql);
        commit();
    } catch (...) {
        // A failing rollback is swallowed so that the throw below passes on the first error, the
        // one that tells the cause.
        try {
            rollback();
        } catch (const CatalogueError&) {
        }
        throw;
    }
}

// lastval() is the latest sequence value of this session, so ask before another insert draws one.
// If the session has drawn none yet, the server reports an error and this throws.
std::int64_t PostgresEngine::lastInsertId() {
    Result r(PQexec(conn_, "SELECT lastval()"));
    if (!r.ok() || PQntuples(r.handle) != 1) failWith(r.handle, conn_, "lastval");
    return std::strtoll(PQgetvalue(r.handle, 0, 0), nullptr, 10);
}

CatalogueStamp PostgresEngine::stamp() {
    // A snapshot lists the transactions still running and bounds the
    // finished ones: any commit in between changes it.
    Result r(PQexec(conn_, "SELECT pg_current_snapshot()::text"));
    if (!r.ok() || PQntuples(r.handle) != 1) failWith(r.handle, conn_, "snapshot");
    // The snapshot shows other sessions' commits: "10:12:10" becomes "12:12:" once transaction 10
    // ends. totalChanges_ adds the rows written through this connection's own statements.
    return CatalogueStamp{0, totalChanges_, PQgetvalue(r.handle, 0, 0)};
}

void PostgresEngine::commit() {
    // Tested before the flag is cleared, so after a loss new work is refused until rollback() is
    // called.
    if (PQstatus(conn_) == CONNECTION_BAD) failWith(nullptr, conn_, "commit");
    inTransaction_ = false;
    Result r(PQexec(conn_, "COMMIT"));
    if (!r.ok()) failWith(r.handle, conn_, "commit");
    // COMMIT of a transaction that failed earlier rolls it back.
    if (std::strcmp(PQcmdStatus(r.handle), "COMMIT") != 0)
        throw CatalogueError(CAT_SQL_ERR, "commit: the transaction was rolled back");
}

}  // namespace

std::unique_ptr<DbEngine> openPostgresCatalogue(const std::string& url) {
    return std::make_unique<PostgresEngine>(url);
}

// Letting libpq parse the string finds a password in the user part as well as one given as a query
// parameter. Only options written in the string have values here; environment defaults are not
// filled in.
bool postgresUrlHasPassword(const std::string& url) {
    PQconninfoOption* options = PQconninfoParse(url.c_str(), nullptr);
    if (options == nullptr) return false;  // the connection will tell what is wrong
    bool found = false;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0') found = true;
    PQconninfoFree(options);
    return found;
}
