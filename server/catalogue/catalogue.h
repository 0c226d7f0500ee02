#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "server/base/config.h"
#include "server/catalogue/db.h"

class PostgresPool;
struct IdleConnections;

// The catalogue of one server: hands each thread its own connection to a
// SQLite file, or its own view of the server's pooled PostgreSQL connections.
class Catalogue {
public:
    explicit Catalogue(std::string path, const CatalogueLimits& limits = {});
    ~Catalogue();
    // The calling thread's connection, taken on first use from those that
    // ended threads gave back (their statement caches warm) or opened; the
    // first one opened adds the indexes an older catalogue lacks.
    Db& db();
    const std::string& path() const { return path_; }

private:
    std::unique_ptr<Db> open();

    std::string path_;
    CatalogueLimits limits_;
    std::mutex poolMutex_;
    std::shared_ptr<PostgresPool> pool_;
    std::shared_ptr<IdleConnections> idle_;
    std::once_flag indexesChecked_;
};
