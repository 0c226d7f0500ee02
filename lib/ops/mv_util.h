#pragma once

#include "core/conn.h"
#include "core/env.h"
#include "core/opr_types.h"
#include "ops/kolt_args.h"
#include "ops/paths.h"

// Server-side move and rename of data objects and collections.

int mvUtil(ClientConn* conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp);

// Clears the rename request; a move carries no keywords.
int initCondForMv(ClientConn* conn, koltEnv* env, koltArgs* args, DataObjCopyInp* dataObjRenameInp);

// Renames srcPath to targPath; targType (data object or collection) chooses
// the operation type of both records.
int mvObjUtil(ClientConn* conn, const char* srcPath, const char* targPath, int targType, koltArgs* args,
              DataObjCopyInp* dataObjRenameInp);
