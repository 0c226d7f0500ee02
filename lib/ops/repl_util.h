#pragma once

#include <string>

#include "core/conn.h"
#include "core/env.h"
#include "ops/item_walk.h"
#include "ops/kolt_args.h"
#include "ops/paths.h"

// Replication of data objects and collections into another resource.

// The sources are replicated in place; destPath is not read.
int replUtil(ClientConn* conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp);

// Fills the replication request (once per call) from the options.
int initCondForRepl(koltEnv* env, koltArgs* args, DataObjInp* dataObjInp);

int replDataObjUtil(ClientConn* conn, const char* srcPath, nimboLong srcSize, koltArgs* args, DataObjInp* dataObjInp);

// Every data object below a collection (needs recurseFlag). An object that
// already has a copy in the target resource counts as done.
int replCollUtil(ClientConn* conn, const char* srcColl, koltEnv* env, koltArgs* args, DataObjInp* dataObjInp);

// The replication walk of a collection: hands every data object below it to
// the walk, leaving alone the levels of special collections other than
// linked ones. While a sub-collection is walked, request (when not null)
// carries its special collection.
int walkReplicateColl(ClientConn* conn, const std::string& srcColl, DataObjInp* request, ItemWalk& walk);
