#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A catalogue failure carrying the status to answer with (CAT_SQL_ERR for
// database failures, or a specific CAT_* code thrown by helpers).
struct CatalogueError : std::runtime_error {
    CatalogueError(int statusCode, const std::string& what) : std::runtime_error(what), status(statusCode) {}
    int status;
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

// One prepared statement of a catalogue engine. Parameters are 1-based,
// columns 0-based. Handed out by DbEngine::prepare and given back by
// release(), which may keep it for reuse.
class StatementEngine {
public:
    virtual ~StatementEngine() = default;
    virtual void bindInt(int index, std::int64_t value) = 0;
    virtual void bindText(int index, std::string_view value) = 0;
    virtual void bindBlob(int index, const std::vector<unsigned char>& value) = 0;
    virtual bool step() = 0;   // true when a row is ready; false when done
    virtual void reset() = 0;  // back to before the first step, bindings dropped
    virtual bool isNull(int column) const = 0;
    virtual bool isInteger(int column) const = 0;
    virtual std::int64_t int64(int column) const = 0;
    virtual std::string_view textView(int column) const = 0;
    virtual std::vector<unsigned char> blob(int column) const = 0;
    virtual void release() = 0;
};

// One connection to a catalogue database. The statements it takes are the
// server's own SQL in the SQLite dialect; an engine of another database
// translates them.
class DbEngine {
public:
    virtual ~DbEngine() = default;
    virtual void exec(const std::string& sql) = 0;
    // Table and index definitions (CREATE ... statements).
    virtual void execSchema(const std::string& ddl) = 0;
    virtual StatementEngine* prepare(const std::string& sql) = 0;
    virtual int changes() const = 0;
    // True when a statement reads its rows as they are stepped to, so that
    // stopping early saves the rest; false when a result arrives whole.
    virtual bool readsRowsOnDemand() const = 0;
    virtual CatalogueStamp stamp() = 0;
    // A write transaction that excludes every other writer until it ends.
    virtual void beginWrite() = 0;
    // A write transaction that changes only the rows of these logical paths
    // and of what lies below them: an engine that can may run it beside
    // writers of other paths.
    virtual void beginWriteOf(const std::vector<std::string>& paths) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Whether a commit returns only once it is on the disk (the default).
    // Off only while writing state whose loss at a power cut costs nothing
    // lasting; commits stay in order either way.
    virtual void setCommitsWaitForDisk(bool wait) noexcept = 0;
};
