/*
 * Deletes trash, or explicitly given sources, on the server. rmtrashUtil fills one data object
 * record and one collection record, supplies a default trash collection when there are no sources,
 * then sends each source to the request that fits its type. Both records are reused for the whole
 * loop, with only the path replaced. A failed removal is logged and noted and the loop goes on,
 * while a source of any other type ends it.
 */
#include "ops/trash.h"

#include <cstdio>
#include <cstring>

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "ops/query.h"
#include "ops/rm_util.h"
#include "ops/util_common.h"

namespace {

// snprintf returns the length the whole text needs, so a value of MAX_NAME_LEN or more means it
// was cut. The output is then emptied, since a shortened path could name a different collection.
// Arguments beyond those the format uses are ignored.
int formatPath(char* out, const char* format, const char* a, const char* b = "", const char* c = "") {
    int len = std::snprintf(out, MAX_NAME_LEN, format, a, b, c);
    if (len < 0 || len >= MAX_NAME_LEN) {
        out[0] = '\0';
        return USER_STRLEN_TOOLONG;
    }
    return 0;
}

// A failed lookup counts as not remote, so buildTrashPath goes on with the plain user name.
bool isRemoteZone(ClientConn* conn, const char* zone) {
    char zoneType[MAX_NAME_LEN] = "";
    int status = getZoneInfo(conn, zone, conn->clientUser.koltZone, zoneType);
    if (status < 0) {
        writeLog(LOG_NOTICE, "rmtrashUtil: getZoneInfo of %s failed, status = %d", conn->clientUser.koltZone, status);
        return false;
    }
    return std::strcmp(zoneType, REMOTE_ZONE_TYPE) == 0;
}

int rmtrashSource(ClientConn* conn, const koltPath& src, koltArgs* args, DataObjInp* dataObjInp, CollInpNew* collInp) {
    if (src.objType == DATA_OBJ_T) {
        if (!rstrcpy(dataObjInp->objPath, src.outPath, MAX_NAME_LEN)) return USER_STRLEN_TOOLONG;
        return apiDataObjUnlink(conn, dataObjInp);
    }
    if (!rstrcpy(collInp->collName, src.outPath, MAX_NAME_LEN)) return USER_STRLEN_TOOLONG;
    return rmCollWithStatusLoop(conn, collInp, args->verboseFlag);
}

}  // namespace

int initCondForRmtrash(koltEnv* env, koltArgs* args, DataObjInp* dataObjInp, CollInpNew* collInp) {
    if (!dataObjInp || !collInp || !args) {
        writeLog(LOG_ERROR, "initCondForRmtrash: NULL input");
        return USER__NULL_INPUT_ERR;
    }
    const char* trashKeyWord = args->adminFlag ? NIMBO_ADMIN_RMTRASH_KW : NIMBO_RMTRASH_KW;
    for (KeyValPair* condInput : {&dataObjInp->condInput, &collInp->condInput}) {
        setKeyValue(condInput, FORCE_FLAG_KW, "");
        setKeyValue(condInput, RECURSIVE_OPR_KW, "");
        setKeyValue(condInput, trashKeyWord, "");
        // A missing zone text stops here with the first record already partly filled; the caller
        // still has to clear both lists.
        if (args->zoneFlag) {
            int status = setOptionKeyword(condInput, ZONE_KW, args->zoneName, "initCondForRmtrash: NULL zone error");
            if (status < 0) return status;
        }
    }
    return 0;
}

int buildTrashPath(ClientConn* conn, koltArgs* args, char* trashPath) {
    if (!conn || !args || !trashPath) return USER__NULL_INPUT_ERR;
    const char* zone = args->zoneFlag && args->zoneName ? args->zoneName : conn->clientUser.koltZone;
    // Administrator paths are settled before the zone lookup, so they need no server request.
    if (args->adminFlag) {
        if (args->userFlag && args->userName) return formatPath(trashPath, "/%s/trash/home/%s", zone, args->userName);
        return formatPath(trashPath, "/%s/trash/home", zone);
    }
    // For user "bob" of zone "A", emptying remote zone "B" gives "/B/trash/home/bob#A"; a zone
    // that is not remote gives "/B/trash/home/bob".
    if (isRemoteZone(conn, zone))
        return formatPath(trashPath, "/%s/trash/home/%s#%s", zone, conn->clientUser.userName,
                          conn->clientUser.koltZone);
    return formatPath(trashPath, "/%s/trash/home/%s", zone, conn->clientUser.userName);
}

int rmtrashUtil(ClientConn* conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp) {
    if (!pathInp || !args) return USER__NULL_INPUT_ERR;
    DataObjInp dataObjInp{};
    CollInpNew collInp{};
    // Declared after the records so that it is destroyed before them, on the early returns too.
    ScopedKeyVals cleanup{&dataObjInp.condInput, &collInp.condInput};
    int status = initCondForRmtrash(env, args, &dataObjInp, &collInp);
    if (status >= 0 && pathInp->numSrc == 0) {
        char trashPath[MAX_NAME_LEN];
        status = buildTrashPath(conn, args, trashPath);
        if (status >= 0) status = addSrcInPath(pathInp, trashPath);
        if (status >= 0) {
            koltPath& src = pathInp->srcPath[0];
            rstrcpy(src.outPath, trashPath, MAX_NAME_LEN);
            // With the type preset, lookUpSourceType accepts this source without asking the server
            // whether it exists.
            src.objType = COLL_OBJ_T;
        }
    }
    if (status < 0) return status;

    UtilStatus result;
    for (int i = 0; i < pathInp->numSrc; i++) {
        koltPath& src = pathInp->srcPath[i];
        if (!lookUpSourceType(conn, "rmtrashUtil", src, result)) continue;
        if (src.objType != DATA_OBJ_T && src.objType != COLL_OBJ_T) {
            writeLog(LOG_ERROR, "rmtrashUtil: invalid rmtrash objType %d for %s", src.objType, src.outPath);
            // Sources handled earlier in the loop stay removed, and later ones are not tried.
            return USER_INPUT_PATH_ERR;
        }
        status = rmtrashSource(conn, src, args, &dataObjInp, &collInp);
        if (status < 0) writeLog(LOG_ERROR, "rmtrashUtil: rmtrash error for %s, status = %d", src.outPath, status);
        result.note(status);
    }
    return result.result();
}
