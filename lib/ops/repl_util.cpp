/*
 * Replicates data objects and whole collections with one request record that is filled once from
 * the options and reused for every object. replUtil sends each source either straight to
 * replDataObjUtil or, for a collection, through replCollUtil into a recursive walk whose callback
 * ends in replDataObjUtil again. Between objects only the path, the special collection and the
 * translated-path keyword of the request change. Failures are logged and noted in a UtilStatus, so
 * one failing source does not keep the next from being tried.
 */
#include "ops/repl_util.h"

#include <cstdio>
#include <set>
#include <string>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "ops/coll_walk.h"
#include "ops/prog_stat.h"
#include "ops/query.h"
#include "ops/transfer.h"
#include "ops/util_common.h"

namespace {

// Declared ahead because replicateSubColl and replicateCollLevel call each other.
int replicateCollLevel(ClientConn* conn, const std::string& srcColl, DataObjInp* request,
                       std::set<std::string>& visited, ItemWalk& walk);

// Turns a walk entry into a TransferItem and hands it to the walk, whose callback does the actual
// work. Null names become empty texts before the path is joined.
int replicateDataObj(const CollEnt& entry, ItemWalk& walk) {
    TransferItem item;
    item.objPath = joinPath(entry.collName ? entry.collName : "", entry.dataName ? entry.dataName : "");
    item.size = entry.dataSize;
    item.mode = entry.dataMode;
    item.inTree = true;
    int status = walk.hand(item);
    if (status < 0)
        writeLog(LOG_ERROR, "replCollUtil: replDataObjUtil failed for %s. status = %d", item.objPath.c_str(), status);
    return status;
}

// Only linked special collections hold replicas of their own.
bool holdsNoReplicas(const CollHandle& handle) {
    // An ordinary collection has no specColl and is therefore not skipped.
    const SpecColl* specColl = handle.dataObjInp.specColl;
    return specColl && specColl->collClass != LINKED_COLL;
}

// Always returns 0: a failure below is noted in result instead, so the siblings are still walked.
// CAT_NO_ROWS_FOUND from an empty child is not counted as a failure.
int replicateSubColl(ClientConn* conn, const CollEnt& entry, DataObjInp* request, std::set<std::string>& visited,
                     ItemWalk& walk, UtilStatus& result) {
    if (walk.stopped() || !entry.collName) return 0;
    const std::string child = entry.collName;
    // Has to be in place before the descent and lasts until this function returns, so that the
    // requests sent from below carry the child's special collection.
    ScopedSpecColl scoped(request, entry.specColl);
    int status = replicateCollLevel(conn, child, request, visited, walk);
    if (status < 0 && status != CAT_NO_ROWS_FOUND) result.note(status);
    return 0;
}

// Walks one level: data objects go to the walk, sub-collections come back here through
// replicateSubColl. The steps borrow this call's arguments by reference and must not outlive it.
int replicateCollLevel(ClientConn* conn, const std::string& srcColl, DataObjInp* request,
                       std::set<std::string>& visited, ItemWalk& walk) {
    const CollWalkSteps steps{
        .caller = "replCollUtil",
        .dataObj = [&](const CollEnt& entry) { return replicateDataObj(entry, walk); },
        .subColl = [&](const CollEnt& entry,
                       UtilStatus& result) { return replicateSubColl(conn, entry, request, visited, walk, result); },
        .skipLevel = holdsNoReplicas,
    };
    // insert(...).second is true the first time a path is met and false afterwards. The path is
    // entered before its children are walked, so a link leading back up to it is recognised.
    return walkCollLevel(conn, srcColl, visited.insert(srcColl).second, steps);
}

}  // namespace

// Translates options into keywords of condInput. Without args the request stays as it is and the
// result is 0. An error may leave earlier keywords already set; the caller still has to free the
// list.
int initCondForRepl(koltEnv* env, koltArgs* args, DataObjInp* dataObjInp) {
    if (!dataObjInp) {
        writeLog(LOG_ERROR, "initCondForRepl: NULL dataObjInp input");
        return USER__NULL_INPUT_ERR;
    }
    if (!args) return 0;
    KeyValPair* condInput = &dataObjInp->condInput;
    int status = 0;
    if (args->replNumFlag) {
        status =
            setOptionKeyword(condInput, REPL_NUM_KW, args->replNumText, "initCondForRepl: NULL replNumString error");
        if (status < 0) return status;
    }
    // These keywords carry no value of their own, hence the empty text.
    if (args->allFlag) setKeyValue(condInput, ALL_KW, "");
    if (args->adminFlag) setKeyValue(condInput, NIMBO_ADMIN_KW, "");
    if (args->srcRescFlag) {
        status =
            setOptionKeyword(condInput, RESC_NAME_KW, args->srcRescText, "initCondForRepl: NULL resourceString error");
        if (status < 0) return status;
    }
    // The option wins over the default resource of the environment; with neither, no destination
    // keyword is set. The option without its text is an error and does not fall back to the
    // default.
    const char* destResc = nullptr;
    if (args->destRescFlag) {
        if (!args->destRescText) {
            writeLog(LOG_ERROR, "initCondForRepl: NULL resourceString error");
            return USER__NULL_INPUT_ERR;
        }
        destResc = args->destRescText;
    } else if (env && env->nimboDefResource[0] != '\0') {
        destResc = env->nimboDefResource;
    }
    if (destResc) {
        setKeyValue(condInput, DEST_RESC_NAME_KW, destResc);
        // A backup names the same resource under both keywords.
        if (args->backupFlag) setKeyValue(condInput, BACKUP_RESC_NAME_KW, destResc);
    }
    if (args->updateFlag) setKeyValue(condInput, UPDATE_REPL_KW, "");
    if (args->rbudpFlag) writeLog(LOG_NOTICE, "initCondForRepl: RBUDP_TRANSFER (-d) not supported");
    return 0;
}

// Sends one replication, overwriting only objPath in the shared request. A path that does not fit
// into MAX_NAME_LEN bytes gives USER_STRLEN_TOOLONG before anything is sent.
int replDataObjUtil(ClientConn* conn, const char* srcPath, nimboLong srcSize, koltArgs* args, DataObjInp* dataObjInp) {
    if (!srcPath || !dataObjInp) {
        writeLog(LOG_ERROR, "replDataObjUtil: NULL srcPath input");
        return USER__NULL_INPUT_ERR;
    }
    progressFileStart(conn, srcPath, srcSize);
    if (!rstrcpy(dataObjInp->objPath, srcPath, MAX_NAME_LEN)) return USER_STRLEN_TOOLONG;
    int status = apiDataObjRepl(conn, dataObjInp);
    if (status >= 0) progressFileEnd(conn, srcSize);
    return status;
}

int replCollUtil(ClientConn* conn, const char* srcColl, koltEnv* env, koltArgs* args, DataObjInp* dataObjInp) {
    if (!srcColl || !args || !dataObjInp) {
        writeLog(LOG_ERROR, "replCollUtil: NULL srcColl input");
        return USER__NULL_INPUT_ERR;
    }
    if (!args->recurseFlag) {
        writeLog(LOG_ERROR, "replCollUtil: -r option must be used for getting %s collection", srcColl);
        return USER_INPUT_OPTION_ERR;
    }
    // The callback runs for each object the walk hands over. It turns SYS_COPY_ALREADY_IN_RESC
    // into 0, so that a repeated run over a partly replicated collection does not fail on finished
    // objects.
    ItemWalk walk([&](const TransferItem& item) -> std::optional<int> {
        int status = replDataObjUtil(conn, item.objPath.c_str(), item.size, args, dataObjInp);
        if (status != SYS_COPY_ALREADY_IN_RESC) return status;
        if (args->verboseFlag) std::printf("copy of %s already exists. Probably OK\n", item.objPath.c_str());
        return 0;
    });
    return walkReplicateColl(conn, srcColl, dataObjInp, walk);
}

int walkReplicateColl(ClientConn* conn, const std::string& srcColl, DataObjInp* request, ItemWalk& walk) {
    // The set lives for a single walk, so two sources naming the same collection are both walked.
    std::set<std::string> visited;
    return replicateCollLevel(conn, srcColl, request, visited, walk);
}

// Returns early only when the options cannot be turned into a request; after that every source is
// tried and the noted result is returned at the end.
int replUtil(ClientConn* conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp) {
    if (!pathInp || !args) return USER__NULL_INPUT_ERR;
    DataObjInp dataObjInp{};
    // Frees the keyword list on each way out, including the early return below.
    ScopedKeyVals cleanup{&dataObjInp.condInput};
    int status = initCondForRepl(env, args, &dataObjInp);
    if (status < 0) return status;
    UtilStatus result;
    for (int i = 0; i < pathInp->numSrc; i++) lookUpSourceType(conn, "replUtil", pathInp->srcPath[i], result);
    initProgressForSources(conn, pathInp);

    for (int i = 0; i < pathInp->numSrc; i++) {
        const koltPath& src = pathInp->srcPath[i];
        if (src.objType == DATA_OBJ_T) {
            // The request is shared, so the keyword left by an earlier collection has to go before
            // a single object is sent. A later collection sets it again, and setKeyValue can reuse
            // the emptied slot.
            blankKeyValue(&dataObjInp.condInput, TRANSLATED_PATH_KW);
            status = replDataObjUtil(conn, src.outPath, src.size, args, &dataObjInp);
        } else if (src.objType == COLL_OBJ_T) {
            setKeyValue(&dataObjInp.condInput, TRANSLATED_PATH_KW, "");
            status = replCollUtil(conn, src.outPath, env, args, &dataObjInp);
        } else {
            writeLog(LOG_ERROR, "replUtil: invalid repl objType %d for %s", src.objType, src.outPath);
            status = USER_INPUT_PATH_ERR;
        }
        if (status < 0) writeLog(LOG_ERROR, "replUtil: repl error for %s, status = %d", src.outPath, status);
        result.note(status);
    }
    return result.result();
}
