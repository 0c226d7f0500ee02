#pragma once

#include <string>

#include "core/conn.h"
#include "core/env.h"
#include "ops/item_walk.h"
#include "ops/kolt_args.h"
#include "ops/paths.h"

// Upload of local files and folders. The connection is passed by reference:
// a bulk folder upload may move the call to another server host, and the
// caller then holds the new connection.

inline constexpr int PUT_OPEN_FLAGS = 2;         // write-only
inline constexpr int MAX_PUT_PATH_CHARS = 1022;  // longest target path accepted
inline constexpr const char* THIS_ADDRESS = "thisAddress";

int putUtil(ClientConn*& conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp);

// The checksum keyword of the puts: REG_CHKSUM_KW, VERIFY_CHKSUM_KW (with
// regChksumFlag and verifyChksumFlag, registering first) or null.
const char* putChecksumKeyWord(const koltArgs* args);

// Fills the request record (once per call) from the options.
int initCondForPut(ClientConn* conn, koltEnv* env, koltArgs* args, DataObjInp* dataObjInp);

// One local file to one data object; srcMode becomes the object's createMode.
int putFileUtil(ClientConn* conn, const char* srcPath, const char* targPath, nimboLong srcSize, int srcMode,
                koltArgs* args, DataObjInp* dataObjInp);

// A local folder into a collection, recursively (needs recurseFlag): the
// walk below, each file uploaded as it is found.
int putDirUtil(ClientConn* conn, const char* srcDir, const char* targColl, koltEnv* env, koltArgs* args,
               DataObjInp* dataObjInp);

// The upload walk of a local folder into targColl: makes each collection on
// conn, hands each regular file below it to the walk (links to regular files
// as those files), skips links to directories, and walks no directory
// twice. Failed entries are logged as "putDirUtil: put %s failed" and the
// last one is the result.
int walkUploadDir(ClientConn* conn, const std::string& srcDir, const std::string& targColl, ItemWalk& walk);

// Asks the server which host should receive an upload into targColl (API
// 686); when it names another host than this one, connects and logs in there
// and, on success, closes the old connection and replaces conn.
int redirectConnForPut(ClientConn*& conn, koltEnv* env, const char* targColl, int reconnFlag);
