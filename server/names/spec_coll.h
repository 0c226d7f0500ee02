#pragma once

#include <optional>
#include <string>

#include "core/spec_coll_class.h"
#include "server/catalogue/catalogue_rows.h"

class Db;
class Session;
struct ApiRequest;
struct ApiReply;
struct Identity;
struct KoltObjStat;
struct ServerConfig;
struct SpecColl;

inline constexpr int MAX_LINK_DEPTH = 8;

// The special collection at or above a logical path.
struct SpecialPlace {
    CollectionRow coll;  // the mountPoint or linkPoint collection
    std::string rest;    // the part of the path below it ("" for the collection itself)
    int collClass() const;
};

std::optional<SpecialPlace> findSpecialPlace(Db& db, const std::string& path);
// The same when the identity may see the special collection: a hidden one
// answers as no special collection at all, so its name cannot be probed.
std::optional<SpecialPlace> findSeenSpecialPlace(Db& db, const ServerConfig& config, const Identity& who,
                                                 const std::string& path);

// The path a path inside linked collections stands for (links followed,
// at most MAX_LINK_DEPTH deep); the path itself when no link is involved.
int resolveLinks(Db& db, const std::string& path, std::string& resolved);

// The SpecColl record of a path at or below a special collection.
void fillSpecColl(const SpecialPlace& place, const std::string& path, SpecColl& out);

// API 633 for paths at or inside special collections: 1 when the path is in
// none (the ordinary stat applies), else the status with *out filled.
int statSpecialPath(Session& session, const std::string& path, KoltObjStat** out);

// Opens a file of a mounted collection for reading (place.rest names it).
int openMountedFile(Session& session, const SpecialPlace& place, int& fd, long long& size);

// API 645: the entries of a special collection.
int handleQuerySpecColl(Session& session, const ApiRequest& request, ApiReply& reply);
