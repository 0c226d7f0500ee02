#pragma once

#include "core/conn.h"
#include "core/env.h"
#include "core/opr_types.h"
#include "ops/kolt_args.h"
#include "ops/paths.h"

// Removal of data objects and collections: into the user's trash, or for
// good with forceFlag. The server does the walking.

int rmUtil(ClientConn* conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp);

// Fills both request records (once per call) from the options.
int initCondForRm(koltEnv* env, koltArgs* args, DataObjInp* dataObjInp, CollInpNew* collInp);

int rmDataObjUtil(ClientConn* conn, const char* srcPath, koltArgs* args, DataObjInp* dataObjInp);
// Needs recurseFlag; without it nothing is sent.
int rmCollUtil(ClientConn* conn, const char* srcColl, koltEnv* env, koltArgs* args, CollInpNew* collInp);

// API 679 for collInp, then the status-reply loop: every progress reply is
// answered (and printed when verbose) until the final status arrives.
int rmCollWithStatusLoop(ClientConn* conn, CollInpNew* collInp, int verbose);
