#pragma once

#include <memory>
#include <string>

#include "server/catalogue/catalogue_engine.h"

struct CatalogueLimits;
class PostgresPool;

// The connections of a server to a PostgreSQL catalogue, given as a libpq
// URL ("postgresql://user@host:port/dbname?host=/socket/dir" and so on);
// throws CatalogueError when the first one cannot be opened.
std::shared_ptr<PostgresPool> openPostgresPool(const std::string& url, const CatalogueLimits& limits);
// The catalogue for one thread, on connections of pool.
std::unique_ptr<DbEngine> postgresEngineOn(std::shared_ptr<PostgresPool> pool);
// A catalogue on a connection of its own.
std::unique_ptr<DbEngine> openPostgresCatalogue(const std::string& url);
// True when the URL carries a password (which would then be stored in the
// server's configuration in the clear).
bool postgresUrlHasPassword(const std::string& url);
