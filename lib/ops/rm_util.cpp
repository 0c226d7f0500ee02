/*
 * Removes data objects and collections according to the command options. rmUtil fills two request
 * records once, one for objects and one for collections, then looks up each source and sends the
 * matching record with the path of that source copied in. Objects take a single unlink call, while
 * a collection takes one request followed by a loop that reads status replies. Failures of single
 * sources are collected in a UtilStatus and the run goes on, but an unexpected source type ends
 * it.
 */
#include "ops/rm_util.h"

#include "core/api.h"
#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "ops/query.h"
#include "ops/util_common.h"

// Options that apply to both kinds of source must be set in both records, since the type of a
// source is known only later. Null args leave both records as they are and return 0.
int initCondForRm(koltEnv* env, koltArgs* args, DataObjInp* dataObjInp, CollInpNew* collInp) {
    if (!dataObjInp || !collInp) {
        writeLog(LOG_ERROR, "initCondForRm: NULL dataObjInp or collInp input");
        return USER__NULL_INPUT_ERR;
    }
    if (!args) return 0;
    if (args->forceFlag) {
        setKeyValue(&dataObjInp->condInput, FORCE_FLAG_KW, "");
        setKeyValue(&collInp->condInput, FORCE_FLAG_KW, "");
    }
    // The replica number goes into the object record alone. With -n and recursion together,
    // objects are still limited to that replica while collections are removed without regard to
    // it, hence the notice.
    if (args->replNumFlag) {
        int status = setOptionKeyword(&dataObjInp->condInput, REPL_NUM_KW, args->replNumText,
                                      "initCondForRm: NULL replNumString error");
        if (status < 0) return status;
        if (args->recurseFlag)
            writeLog(LOG_NOTICE,
                     "initCondForRm: -n option is only for dataObj removal. It will be ignored for collection "
                     "removal");
    }
    if (args->recurseFlag) {
        setKeyValue(&dataObjInp->condInput, RECURSIVE_OPR_KW, "");
        setKeyValue(&collInp->condInput, RECURSIVE_OPR_KW, "");
    }
    // Changes the operation in both records to unregistering. Otherwise oprType keeps the zero
    // that rmUtil gave it.
    if (args->updateFlag) {
        dataObjInp->oprType = UNREG_OPR;
        collInp->oprType = UNREG_OPR;
    }
    return 0;
}

// The status of the request is handed to readCollOprStat even when it is an error, with
// collOprStat still null if no reply was filled in. What that function returns is the outcome of
// the whole removal.
int rmCollWithStatusLoop(ClientConn* conn, CollInpNew* collInp, int verbose) {
    CollOprStat* collOprStat = nullptr;
    int status = apiRmColl(conn, collInp, &collOprStat);
    return readCollOprStat(conn, collOprStat, verbose, status);
}

int rmDataObjUtil(ClientConn* conn, const char* srcPath, koltArgs* args, DataObjInp* dataObjInp) {
    if (!srcPath || !dataObjInp) {
        writeLog(LOG_ERROR, "rmDataObjUtil: NULL srcPath input");
        return USER__NULL_INPUT_ERR;
    }
    // A path that does not fit is refused before anything is sent, because a shortened path could
    // name a different object.
    if (!rstrcpy(dataObjInp->objPath, srcPath, MAX_NAME_LEN)) return USER_STRLEN_TOOLONG;
    return apiDataObjUnlink(conn, dataObjInp);
}

int rmCollUtil(ClientConn* conn, const char* srcColl, koltEnv* env, koltArgs* args, CollInpNew* collInp) {
    if (!srcColl || !args || !collInp) {
        writeLog(LOG_ERROR, "rmCollUtil: NULL srcColl input");
        return USER__NULL_INPUT_ERR;
    }
    // Checked before the request is touched, so a collection named without -r costs no server
    // call.
    if (!args->recurseFlag) {
        writeLog(LOG_ERROR, "rmCollUtil: -r option must be used for collection %s", srcColl);
        return USER_INPUT_OPTION_ERR;
    }
    if (!rstrcpy(collInp->collName, srcColl, MAX_NAME_LEN)) return USER_STRLEN_TOOLONG;
    return rmCollWithStatusLoop(conn, collInp, args->verboseFlag);
}

int rmUtil(ClientConn* conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp) {
    if (!pathInp || !args) return USER__NULL_INPUT_ERR;
    DataObjInp dataObjInp{};
    CollInpNew collInp{};
    // Declared after both records so that it is destroyed before them, and releases their keywords
    // on each return path.
    ScopedKeyVals cleanup{&dataObjInp.condInput, &collInp.condInput};
    int status = initCondForRm(env, args, &dataObjInp, &collInp);
    if (status < 0) return status;
    UtilStatus result;
    for (int i = 0; i < pathInp->numSrc; i++) {
        koltPath& src = pathInp->srcPath[i];
        // A source that could not be looked up is skipped; result was passed along so that the
        // lookup can record why.
        if (!lookUpSourceType(conn, "rmUtil", src, result)) continue;
        if (src.objType == DATA_OBJ_T) {
            status = rmDataObjUtil(conn, src.outPath, args, &dataObjInp);
        } else if (src.objType == COLL_OBJ_T) {
            status = rmCollUtil(conn, src.outPath, env, args, &collInp);
        } else {
            writeLog(LOG_ERROR, "rmUtil: invalid rm objType %d for %s", src.objType, src.outPath);
            // Stops at once: earlier sources are already removed, later ones are not tried.
            return USER_INPUT_PATH_ERR;
        }
        if (status < 0) writeLog(LOG_ERROR, "rmUtil: rm error for %s, status = %d", src.outPath, status);
        result.note(status);
    }
    return result.result();
}
