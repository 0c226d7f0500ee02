#pragma once

#include <memory>
#include <string>

#include "server/catalogue_engine.h"

// A connection to a PostgreSQL catalogue, given as a libpq URL
// ("postgresql://user@host:port/dbname?host=/socket/dir" and so on).
std::unique_ptr<DbEngine> openPostgresCatalogue(const std::string& url);
// True when the URL carries a password (which would then be stored in the
// server's configuration in the clear).
bool postgresUrlHasPassword(const std::string& url);
