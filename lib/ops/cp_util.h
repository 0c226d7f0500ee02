#pragma once

#include <string>

#include "core/conn.h"
#include "core/env.h"
#include "ops/item_walk.h"
#include "ops/kolt_args.h"
#include "ops/paths.h"

// Server-side copy of data objects and collections.

inline constexpr int COPY_DEST_CREATE_MODE = 0700;
inline constexpr int COPY_DEST_OPEN_FLAGS = 1;  // write-only

int cpUtil(ClientConn* conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp);

// Fills the copy request (once per call): the options go to the destination.
int initCondForCp(ClientConn* conn, koltEnv* env, koltArgs* args, DataObjCopyInp* dataObjCopyInp);

int cpFileUtil(ClientConn* conn, const char* srcPath, const char* targPath, nimboLong srcSize, koltArgs* args,
               DataObjCopyInp* dataObjCopyInp);

// A collection into a collection, recursively (needs recurseFlag): the walk
// below, each object copied as it is found.
int cpCollUtil(ClientConn* conn, const char* srcColl, const char* targColl, koltEnv* env, koltArgs* args,
               DataObjCopyInp* dataObjCopyInp);

// The copy walk of a collection into targColl: creates each target
// sub-collection with mkCollR, then hands the objects in it to the walk
// (copyPath their new path). While a sub-collection is walked, the source
// of request (when not null) carries its special collection.
int walkCopyColl(ClientConn* conn, const std::string& srcColl, const std::string& targColl, DataObjCopyInp* request,
                 ItemWalk& walk);
