#pragma once

#include <string>

#include "core/conn.h"

// Putting back what a removal moved into the user's trash, and measuring
// what emptying the trash would delete.

// The user's trash collection: "/zone/trash/home/user".
std::string nimboWinTrashRoot(const std::string& zone, const std::string& user);

// Where the server took a path below the user's trash from: a removal moves
// "/zone/home/user/rel" to "/zone/trash/home/user/rel", and gives a name
// taken in the trash a suffix ".<seconds>" (and ".<n>" after it), which is
// dropped here. Empty for the trash collection itself and for paths not
// below it.
std::string nimboWinTrashOrigin(const std::string& trashPath, const std::string& zone, const std::string& user);

// Moves the data object or collection (objType as nimboWinGetObjType
// gives it) at trashPath to originPath, creating the missing collections
// above it. The caller makes sure originPath is free.
int nimboWinRestoreFromTrash(ClientConn* conn, const std::string& trashPath, int objType,
                             const std::string& originPath);

// What lies below a collection: its data objects, its collections (itself
// not counted) and the bytes of every replica.
struct nimboWinTreeSize {
    long long dataobjs = 0;
    long long collections = 0;
    long long bytes = 0;
};
int nimboWinMeasureTree(ClientConn* conn, const std::string& collPath, nimboWinTreeSize& out);
