#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Db;
struct Identity;
struct ServerConfig;

// Catalogue operations on the collection tree shared by the removal and
// rename requests. Paths are canonical (logical_path.h).

// Zone skeleton and user homes/trash roots: never removed or renamed.
bool isProtectedCollection(const ServerConfig& config, const std::string& path);
// A home (a collection right below /ZONE/home), visible to everyone by name.
bool isHomeCollection(const ServerConfig& config, const std::string& path);
// The collection is visible to the identity (readable, or a home by name).
bool canSeeCollection(Db& db, const ServerConfig& config, const Identity& who, std::int64_t collId,
                      const std::string& path);
// The identity owns the collection at path and every collection and data
// object below it: what removing, moving or renaming the collection needs.
bool ownsTree(Db& db, const Identity& who, const std::string& path);
// Renames a collection and everything below it (the data objects follow
// their collections). The caller has checked that newPath is free.
void renameCollectionTree(Db& db, const std::string& oldPath, const std::string& newPath);
// Number of collections (below, not counting path) and data objects below path.
std::int64_t countTreeObjects(Db& db, const std::string& path);
// The ids of the same objects.
std::vector<std::int64_t> treeObjectIds(Db& db, const std::string& path);
// The longest path a request can name, in bytes.
inline constexpr std::size_t kMaxPathBytes = 1087;
// USER_PATH_EXCEEDS_MAX, with the reason in error, when moving the object
// at from (a collection with everything below it) to to would make a path
// longer than a request can name.
int checkMovedPathLengths(Db& db, const std::string& from, bool isCollection, const std::string& to,
                          std::string& error);
// SQL condition on a collection-name expression matching the path and all below.
std::string treeCondition(const std::string& nameExpr);  // binds path, path + "/", path + "0"
