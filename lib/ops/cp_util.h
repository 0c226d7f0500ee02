#pragma once

#include "core/conn.h"
#include "core/env.h"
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

// A collection into a collection, recursively (needs recurseFlag); target
// sub-collections are created with mkCollR.
int cpCollUtil(ClientConn* conn, const char* srcColl, const char* targColl, koltEnv* env, koltArgs* args,
               DataObjCopyInp* dataObjCopyInp);
