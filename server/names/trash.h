#pragma once

#include <string>

class Db;
struct Identity;
struct ServerConfig;

// "/Z/trash/home/USER": the trash collection of the client user.
std::string userTrashRoot(const ServerConfig& config, const Identity& who);
// True for paths below "/Z/trash".
bool isTrashPath(const ServerConfig& config, const std::string& path);
// Where a removal without "forceFlag" moves logicalPath: the same relative
// path below the user's trash ("/Z/home/USER/a/b" -> "/Z/trash/home/USER/a/b",
// other paths keep their part after "/Z/"). When that name is taken, a
// suffix ".<seconds>" (and a counter) makes it free. The missing parent
// collections are created, owned by the user. Runs inside the caller's transaction.
std::string prepareTrashTarget(Db& db, const ServerConfig& config, const Identity& who, const std::string& logicalPath);
