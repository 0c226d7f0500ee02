#pragma once

#include <string>
#include <vector>

#include "core/conn.h"

// Permissions of data objects and collections. Permission names are shown
// as "read", "write" or as the catalogue gives them (e.g. "own").

// Sets (or with permission "null" removes) a user's permission on a path.
int nimboWinModifyAccess(ClientConn* conn, const std::string& zone, const std::string& userName,
                         const std::string& permission, const std::string& path, bool recursive);
// The catalogue id of a data object (empty when the path does not exist).
int nimboWinGetDataId(ClientConn* conn, const std::string& path, std::string& dataId);
// One entry per permitted user in each list; CAT_NO_ROWS_FOUND when the
// collection has no permission rows.
int nimboWinGetCollectionAccess(ClientConn* conn, const std::string& collPath, std::vector<std::string>& users,
                                std::vector<std::string>& zones, std::vector<std::string>& permissions);
int nimboWinGetDataAccess(ClientConn* conn, const std::string& dataPath, std::vector<std::string>& users,
                          std::vector<std::string>& permissions);
// The users of a zone: the names of the collections below /zone/home.
int nimboWinGetUsersInZone(ClientConn* conn, const std::string& zone, std::vector<std::string>& users);

// The name the windows show for a catalogue permission name.
std::string nimboWinPermissionName(const std::string& catalogueName);
