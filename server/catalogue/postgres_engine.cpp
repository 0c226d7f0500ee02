#include "server/catalogue/postgres_engine.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "core/error_codes.h"
#include "server/base/config.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue_engine.h"
#include "server/catalogue/postgres_dialect.h"
#include "server/catalogue/postgres_pool.h"
#include "server/catalogue/postgres_text.h"

namespace {

// Every write transaction of every server on one catalogue holds its lock:
// shared by those that name the paths (or other rows) they change, which
// also lock each path (and share the locks of the paths above it), so that
// only writers of the same names or subtrees take turns; exclusive for the
// first rows of a new catalogue and for schema changes, which run alone as
// under SQLite's BEGIN IMMEDIATE.
constexpr std::int64_t kCatalogueLock = 7236832915624337007;
const std::string kBeginAlone = "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kCatalogueLock) + ")";

std::int64_t pathLockKey(const std::string& path) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    return static_cast<std::int64_t>(hash);
}

// The locks in the order of their keys, so that no two writers wait for
// each other.
std::string beginPathsSql(const std::vector<std::string>& paths) {
    std::map<std::int64_t, bool> exclusive;
    for (const std::string& path : paths) {
        exclusive[pathLockKey(path)] = true;
        for (std::string above = path; above != "/";) {
            above = parentPath(above);
            exclusive.emplace(pathLockKey(above), false);
        }
    }
    std::string sql = "BEGIN; SELECT pg_advisory_xact_lock_shared(" + std::to_string(kCatalogueLock) + ")";
    for (const auto& [key, alone] : exclusive)
        sql += std::string(alone ? "; SELECT pg_advisory_xact_lock(" : "; SELECT pg_advisory_xact_lock_shared(") +
               std::to_string(key) + ")";
    return sql;
}

constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kBytea = 17;

void run(PostgresConnection& conn, const std::string& sql) {
    PostgresResult r(PQexec(conn.get(), sql.c_str()));
    if (!r.ok()) throwPostgresFailure(r.handle, conn.get(), "exec");
}

class PostgresEngine;

class PostgresStatement final : public StatementEngine {
public:
    PostgresStatement(PostgresEngine& engine, std::shared_ptr<const PostgresText> text)
        : engine_(engine),
          text_(std::move(text)),
          values_(static_cast<size_t>(text_->paramCount)),
          bound_(values_.size(), false),
          binary_(values_.size(), false) {}

    void bindInt(int index, std::int64_t value) override { bindText(index, std::to_string(value)); }
    void bindText(int index, std::string_view value) override { slot(index) = toPostgresText(value); }
    void bindBlob(int index, const std::vector<unsigned char>& value) override {
        slot(index).assign(reinterpret_cast<const char*>(value.data()), value.size());
        binary_[static_cast<size_t>(index - 1)] = true;
    }
    bool step() override;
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
        if (isNull(column)) return 0;
        // PostgreSQL writes integers as plain digits: read without the
        // locale machinery of strtoll, a tenth of a listing's time here.
        const char* text = PQgetvalue(result_.handle, row_, column);
        std::int64_t value = 0;
        std::from_chars(text, text + PQgetlength(result_.handle, row_, column), value);
        return value;
    }
    std::string_view textView(int column) const override {
        const std::string_view text(PQgetvalue(result_.handle, row_, column),
                                    static_cast<size_t>(PQgetlength(result_.handle, row_, column)));
        std::string& bytes = decoded_[static_cast<size_t>(column)];
        return fromPostgresText(text, bytes) ? std::string_view(bytes) : text;
    }
    std::vector<unsigned char> blob(int column) const override;
    void release() override { delete this; }

private:
    std::string& slot(int index) {
        if (index < 1 || index > text_->paramCount)
            throw CatalogueError(CAT_SQL_ERR, "bind: no parameter " + std::to_string(index));
        bound_[static_cast<size_t>(index - 1)] = true;
        binary_[static_cast<size_t>(index - 1)] = false;
        return values_[static_cast<size_t>(index - 1)];
    }
    void execute();

    PostgresEngine& engine_;
    std::shared_ptr<const PostgresText> text_;
    std::vector<std::string> values_;
    std::vector<bool> bound_, binary_;
    PostgresResult result_;
    mutable std::vector<std::string> decoded_;  // the bytes of this row's texts that needed decoding
    int row_ = -1;
};

// The catalogue as one thread sees it: each statement runs on a connection
// of the pool lent for it, and a transaction keeps one until it ends.
class PostgresEngine final : public DbEngine {
public:
    explicit PostgresEngine(std::shared_ptr<PostgresPool> pool) : pool_(std::move(pool)) {}

    void exec(const std::string& sql) override {
        const std::string text = postgresStatement(sql);
        withConnection(false, [&](PostgresConnection& conn) { run(conn, text); });
    }
    void execSchema(const std::string& ddl) override;
    StatementEngine* prepare(const std::string& sql) override {
        return new PostgresStatement(*this, pool_->translated(sql));
    }
    int changes() const override { return changes_; }
    bool readsRowsOnDemand() const override { return false; }
    CatalogueStamp stamp() override;
    void beginWrite() override { begin(kBeginAlone); }
    void beginWriteOf(const std::vector<std::string>& paths) override { begin(beginPathsSql(paths)); }
    void commit() override;
    void rollback() override;
    // Each statement may run on another connection of the pool, which no
    // session setting would follow: commits wait for the disk as configured.
    void setCommitsWaitForDisk(bool) noexcept override {}

    // Runs work on the transaction's connection, or on one lent for it;
    // work that changes nothing runs once more on a fresh connection when
    // the lent one broke under it (the database restarted or failed over).
    template <class Work>
    void withConnection(bool readOnly, Work&& work) {
        if (held_) {
            work(*held_);
            return;
        }
        PostgresPool::Lease lease = pool_->take();
        try {
            work(*lease);
        } catch (const CatalogueError&) {
            if (!readOnly || PQstatus(lease->get()) != CONNECTION_BAD) throw;
            lease = pool_->take();  // the broken one is closed
            work(*lease);
        }
    }
    void noteCommand(const PGresult* result);

private:
    void begin(const std::string& sql);

    std::shared_ptr<PostgresPool> pool_;
    PostgresPool::Lease held_;  // during a transaction
    int changes_ = 0;
    std::int64_t totalChanges_ = 0;
};

void PostgresStatement::execute() {
    std::vector<const char*> values(values_.size());
    std::vector<int> lengths(values_.size()), formats(values_.size());
    for (size_t i = 0; i < values_.size(); ++i) {
        values[i] = bound_[i] ? values_[i].data() : nullptr;
        lengths[i] = static_cast<int>(values_[i].size());
        formats[i] = binary_[i] ? 1 : 0;
    }
    const int n = text_->paramCount;
    engine_.withConnection(text_->readOnly, [&](PostgresConnection& conn) {
        const std::string& name = conn.preparedName(*text_);
        result_.reset(name.empty() ? PQexecParams(conn.get(), text_->sql.c_str(), n, nullptr, values.data(),
                                                  lengths.data(), formats.data(), 0)
                                   : PQexecPrepared(conn.get(), name.c_str(), n, values.data(), lengths.data(),
                                                    formats.data(), 0));
        if (!result_.ok()) throwPostgresFailure(result_.handle, conn.get(), "step");
    });
    decoded_.resize(static_cast<size_t>(PQnfields(result_.handle)));
    engine_.noteCommand(result_.handle);
}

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
    size_t length = 0;
    unsigned char* bytes =
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(result_.handle, row_, column)), &length);
    if (bytes == nullptr) throw CatalogueError(CAT_SQL_ERR, "blob: out of memory");
    std::vector<unsigned char> out(bytes, bytes + length);
    PQfreemem(bytes);
    return out;
}

void PostgresEngine::noteCommand(const PGresult* result) {
    const char* status = PQcmdStatus(const_cast<PGresult*>(result));
    if (std::strncmp(status, "INSERT", 6) != 0 && std::strncmp(status, "UPDATE", 6) != 0 &&
        std::strncmp(status, "DELETE", 6) != 0)
        return;
    changes_ = std::atoi(PQcmdTuples(const_cast<PGresult*>(result)));
    totalChanges_ += changes_;
}

void PostgresEngine::begin(const std::string& sql) {
    // Nothing is committed yet: a connection that broke under the BEGIN is
    // replaced once.
    for (int attempt = 0;; ++attempt) {
        held_ = pool_->take();
        try {
            run(*held_, sql);
            return;
        } catch (const CatalogueError&) {
            const bool broken = PQstatus(held_->get()) == CONNECTION_BAD;
            rollback();
            if (!broken || attempt > 0) throw;
        } catch (...) {
            rollback();
            throw;
        }
    }
}

void PostgresEngine::execSchema(const std::string& ddl) {
    const std::string sql = postgresSchema(ddl);
    if (held_) {
        run(*held_, sql);
        return;
    }
    begin(kBeginAlone);
    try {
        run(*held_, sql);
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

CatalogueStamp PostgresEngine::stamp() {
    // A snapshot lists the transactions still running and bounds the
    // finished ones: any commit in between changes it.
    std::string snapshot;
    withConnection(true, [&](PostgresConnection& conn) {
        PostgresResult r(PQexec(conn.get(), "SELECT pg_current_snapshot()::text"));
        if (!r.ok() || PQntuples(r.handle) != 1) throwPostgresFailure(r.handle, conn.get(), "snapshot");
        snapshot = PQgetvalue(r.handle, 0, 0);
    });
    return CatalogueStamp{0, totalChanges_, snapshot};
}

void PostgresEngine::commit() {
    if (!held_) throw CatalogueError(CAT_SQL_ERR, "commit: no transaction");
    PostgresPool::Lease conn = std::move(held_);
    if (PQstatus(conn->get()) == CONNECTION_BAD) throwPostgresFailure(nullptr, conn->get(), "commit");
    PostgresResult r(PQexec(conn->get(), "COMMIT"));
    if (!r.ok()) throwPostgresFailure(r.handle, conn->get(), "commit");
    // COMMIT of a transaction that failed earlier rolls it back.
    if (std::strcmp(PQcmdStatus(r.handle), "COMMIT") != 0)
        throw CatalogueError(CAT_SQL_ERR, "commit: the transaction was rolled back");
}

void PostgresEngine::rollback() {
    // A connection still inside a transaction is closed, not lent again.
    PostgresPool::Lease conn = std::move(held_);
    if (!conn || PQstatus(conn->get()) != CONNECTION_OK) return;
    PostgresResult done(PQexec(conn->get(), "ROLLBACK"));
}

}  // namespace

std::shared_ptr<PostgresPool> openPostgresPool(const std::string& url, const CatalogueLimits& limits) {
    return std::make_shared<PostgresPool>(url, limits);
}

std::unique_ptr<DbEngine> postgresEngineOn(std::shared_ptr<PostgresPool> pool) {
    return std::make_unique<PostgresEngine>(std::move(pool));
}

std::unique_ptr<DbEngine> openPostgresCatalogue(const std::string& url) {
    CatalogueLimits limits;
    limits.connections = 1;
    return postgresEngineOn(openPostgresPool(url, limits));
}

bool postgresUrlHasPassword(const std::string& url) {
    PQconninfoOption* options = PQconninfoParse(url.c_str(), nullptr);
    if (options == nullptr) return false;  // the connection will tell what is wrong
    bool found = false;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0') found = true;
    PQconninfoFree(options);
    return found;
}
