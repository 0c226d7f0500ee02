#pragma once

#include <string>
#include <vector>

#include "core/conn.h"

// Deleting, renaming, moving, copying and replicating on the server. Every
// service returns the library's status (negative: an error code).

// Creates a collection; one that exists already counts as created.
int nimboWinCreateCollection(ClientConn* conn, const std::string& collPath);

// A collection under the trash is always deleted permanently.
int nimboWinDeleteCollection(ClientConn* conn, const std::string& collPath, bool permanent, bool recursive);
// replNum -1 deletes every replica. shownPath is the name the user sees.
int nimboWinDeleteDataobj(ClientConn* conn, const std::string& shownPath, const std::string& fullPath, int replNum,
                          bool permanent);

int nimboWinRenameCollection(ClientConn* conn, const std::string& oldPath, const std::string& newPath);
int nimboWinRenameDataobj(ClientConn* conn, const std::string& parentColl, const std::string& oldName,
                          const std::string& newName);

// Moves every source (collections recursively) into the target collection.
int nimboWinPasteMove(ClientConn* conn, const std::string& targetColl, const std::vector<std::string>& srcPaths);
// Copies every source into the target collection on the given resource.
int nimboWinPasteCopy(ClientConn* conn, const std::string& rescName, const std::string& targetColl,
                      const std::vector<std::string>& srcPaths, bool overwrite);
// Makes a replica of every source (collections recursively) on the resource.
int nimboWinReplicate(ClientConn* conn, const std::vector<std::string>& srcPaths, const std::string& rescName);
