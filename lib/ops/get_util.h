#pragma once

#include <string>

#include "core/conn.h"
#include "core/env.h"
#include "ops/item_walk.h"
#include "ops/kolt_args.h"
#include "ops/paths.h"

// Download of data objects and collections to local files and folders.

// Data modes below this are not applied to downloaded files.
inline constexpr int MIN_APPLIED_DATA_MODE = 64;

int getUtil(ClientConn* conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp);

// Fills the request record (once per call) from the options.
int initCondForGet(ClientConn* conn, koltArgs* args, DataObjInp* dataObjInp);

// One data object to one local file. A data mode of 64 or more sets the
// file's permission bits (without the process's creation mask).
int getDataObjUtil(ClientConn* conn, const char* srcPath, const char* targPath, nimboLong srcSize, int dataMode,
                   koltArgs* args, DataObjInp* dataObjInp);

// A collection into a local folder, recursively (needs recurseFlag): the
// walk below, each object downloaded as it is found (small ones in batches
// where the server takes them), or with keptItems left and noted there
// when its local file exists.
int getCollUtil(ClientConn* conn, const char* srcColl, const char* targDir, koltEnv* env, koltArgs* args,
                DataObjInp* dataObjInp);

// The download walk of a collection into the local folder targDir: makes
// each local folder, then hands the data objects in it to the walk. Every
// local name made from a server name must be a plain name. While a
// sub-collection is walked, request (when not null) carries its special
// collection.
int walkDownloadColl(ClientConn* conn, const std::string& srcColl, const std::string& targDir, DataObjInp* request,
                     ItemWalk& walk);
