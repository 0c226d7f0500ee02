/*
 * Renames data objects and collections on the server, one request for each source. mvUtil clears a
 * single request record, has the targets resolved, and then passes each source and target pair to
 * mvObjUtil, which fills in the record and sends it. A failed rename is logged and noted in the
 * combined status, and the remaining sources are still tried.
 */
#include "ops/mv_util.h"

#include <cstring>

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "ops/util_common.h"

int initCondForMv(ClientConn* conn, koltEnv* env, koltArgs* args, DataObjCopyInp* dataObjRenameInp) {
    if (!dataObjRenameInp) {
        writeLog(LOG_ERROR, "initCondForMv: NULL dataObjRenameInp input");
        return USER__NULL_INPUT_ERR;
    }
    std::memset(dataObjRenameInp, 0, sizeof(*dataObjRenameInp));
    return 0;
}

int mvObjUtil(ClientConn* conn, const char* srcPath, const char* targPath, int targType, koltArgs* args,
              DataObjCopyInp* dataObjRenameInp) {
    if (!srcPath || !targPath || !dataObjRenameInp) {
        writeLog(LOG_ERROR, "mvFileUtil: NULL srcPath or targPath incp");
        return USER__NULL_INPUT_ERR;
    }
    int oprType;
    if (targType == DATA_OBJ_T) {
        oprType = RENAME_DATA_OBJ;
    } else if (targType == COLL_OBJ_T) {
        oprType = RENAME_COLL;
    } else {
        // Local types end up here too, since a move has both ends on the server.
        writeLog(LOG_ERROR, "mvObjUtil: invalid cp dest objType %d for %s", targType, targPath);
        return USER_INPUT_PATH_ERR;
    }
    dataObjRenameInp->src.oprType = oprType;
    dataObjRenameInp->dest.oprType = oprType;
    // A path that doesn't fit is refused before the request is sent.
    if (!rstrcpy(dataObjRenameInp->dest.objPath, targPath, MAX_NAME_LEN) ||
        !rstrcpy(dataObjRenameInp->src.objPath, srcPath, MAX_NAME_LEN))
        return USER_STRLEN_TOOLONG;
    return rcDataObjRename(conn, dataObjRenameInp);
}

int mvUtil(ClientConn* conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp) {
    if (!pathInp) return USER__NULL_INPUT_ERR;
    DataObjCopyInp dataObjRenameInp;
    int status = initCondForMv(conn, env, args, &dataObjRenameInp);
    if (status < 0) return status;
    // With KOLT_OPR_MOVE the resolver creates no target collection, because the rename itself
    // gives the source that name.
    status = resolveKoltTarget(conn, env, pathInp, KOLT_OPR_MOVE);
    if (status < 0) {
        writeLog(LOG_ERROR, "mvUtil: resolveKoltTarget error, status = %d", status);
        return status;
    }
    UtilStatus result;
    for (int i = 0; i < pathInp->numSrc; i++) {
        const koltPath& src = pathInp->srcPath[i];
        const koltPath& targ = pathInp->targPath[i];
        // The record is reused for each source; mvObjUtil overwrites both paths and both operation
        // types.
        status = mvObjUtil(conn, src.outPath, targ.outPath, targ.objType, args, &dataObjRenameInp);
        if (status < 0) writeLog(LOG_ERROR, "mvUtil: mv error for %s, status = %d", src.outPath, status);
        result.note(status);
    }
    return result.result();
}
