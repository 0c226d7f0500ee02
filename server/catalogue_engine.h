#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CatalogueStamp;

// One prepared statement of a catalogue engine. Parameters are 1-based,
// columns 0-based. Handed out by DbEngine::prepare and given back by
// release(), which may keep it for reuse.
class StatementEngine {
public:
    virtual ~StatementEngine() = default;
    virtual void bindInt(int index, std::int64_t value) = 0;
    virtual void bindText(int index, std::string_view value) = 0;
    virtual void bindBlob(int index, const std::vector<unsigned char>& value) = 0;
    virtual bool step() = 0;  // true when a row is ready; false when done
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
    virtual CatalogueStamp stamp() = 0;
    // A write transaction that excludes every other writer until it ends.
    virtual void beginWrite() = 0;
    // A write transaction that changes only the rows of these logical paths
    // and of what lies below them: an engine that can may run it beside
    // writers of other paths.
    virtual void beginWriteOf(const std::vector<std::string>& paths) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
};
