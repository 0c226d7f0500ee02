#pragma once

#include "core/conn.h"
#include "core/env.h"
#include "ops/kolt_args.h"
#include "ops/paths.h"

// Emptying trash areas. A user's trash is the collection
// "/<zone>/trash/home/<user>".

inline constexpr const char* REMOTE_ZONE_TYPE = "remote";

// Removes the given sources for good; with no sources, the trash of the
// caller (or, in administrator mode, of the user option or of every user).
int rmtrashUtil(ClientConn* conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp);

// Fills both request records: always "forceFlag" and "recursiveOpr", and
// "nimboAdminRmTrash" (adminFlag) or "nimboRmTrash"; "zone" with zoneFlag.
int initCondForRmtrash(koltEnv* env, koltArgs* args, DataObjInp* dataObjInp, CollInpNew* collInp);

// The trash collection to empty when no source is given (MAX_NAME_LEN bytes).
int buildTrashPath(ClientConn* conn, koltArgs* args, char* trashPath);
