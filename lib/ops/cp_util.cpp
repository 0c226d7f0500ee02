/*
 * Copies data objects and collections on the server. cpUtil resolves the targets, fills one
 * request and uses it for all sources, sending single objects to cpFileUtil and collections to
 * cpCollUtil. A collection is walked by copyCollLevel and copySubColl, which call each other
 * through walkCollLevel and pass the objects they find to an ItemWalk that copies them. As the
 * request is shared, its paths, its translated-path keyword and its special collection must be set
 * or cleared anew for each source.
 */
#include "ops/cp_util.h"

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

int copyCollLevel(ClientConn* conn, const std::string& srcColl, const std::string& targColl, DataObjCopyInp* request,
                  std::set<std::string>& visited, ItemWalk& walk);

// Describes one object for the walk: "a.txt" met while copying into /z/dst gets the copyPath
// /z/dst/a.txt. Null names become empty strings, since a std::string must not be built from a null
// pointer. The status is logged here and returned, so walkCollLevel notes it and reads on.
int copyDataObj(const CollEnt& entry, const std::string& targColl, ItemWalk& walk) {
    const std::string dataName = entry.dataName ? entry.dataName : "";
    TransferItem item;
    item.objPath = joinPath(entry.collName ? entry.collName : "", dataName);
    item.size = entry.dataSize;
    item.mode = entry.dataMode;
    item.inTree = true;
    item.copyPath = joinPath(targColl, dataName);
    int status = walk.hand(item);
    if (status < 0)
        writeLog(LOG_ERROR, "cpCollUtil: cpFileUtil failed for %s. status = %d", item.objPath.c_str(), status);
    return status;
}

// A sub-collection: its failures (other than "no rows" and "object of a
// special collection missing") are remembered and the walk goes on; only a
// name that cannot be split ends the walk.
int copySubColl(ClientConn* conn, const CollEnt& entry, const std::string& targColl, DataObjCopyInp* request,
                std::set<std::string>& visited, ItemWalk& walk, UtilStatus& result) {
    // A stopped walk is not a failure of this entry. Returning 0 here, ahead of mkCollR, keeps
    // further target collections from being made.
    if (walk.stopped()) return 0;
    const char* collName = entry.collName ? entry.collName : "";
    std::string child;
    int status = subCollName("cpCollUtil", collName, child);
    if (status < 0) return status;
    const std::string targChild = joinPath(targColl, child);
    // The target collection has to exist before the level below copies objects into it. If it
    // cannot be made, the whole subtree is left out and the status noted.
    status = mkCollR(conn, targColl.c_str(), targChild.c_str());
    if (status < 0) {
        result.note(status);
        return 0;
    }
    ScopedSpecColl scoped(request != nullptr ? &request->src : nullptr, entry.specColl);
    status = copyCollLevel(conn, collName, targChild, request, visited, walk);
    if (status < 0 && status != CAT_NO_ROWS_FOUND && status != SYS_SPEC_COLL_OBJ_NOT_EXIST) result.note(status);
    return 0;
}

// Sources and targets share one set. Copying /z/a into /z/a/b enters both names at the first
// level, so when the walk meets /z/a/b as a source its insert fails and that level is skipped. A
// collection copied onto itself is skipped too, because the second insert finds the first.
int copyCollLevel(ClientConn* conn, const std::string& srcColl, const std::string& targColl, DataObjCopyInp* request,
                  std::set<std::string>& visited, ItemWalk& walk) {
    // A copy into its own subtree would otherwise keep finding what it made.
    bool firstVisit = visited.insert(srcColl).second && visited.insert(targColl).second;
    // The steps capture this call's arguments by reference, which holds because walkCollLevel uses
    // them only until it returns.
    const CollWalkSteps steps{
        .caller = "cpCollUtil",
        .dataObj = [&](const CollEnt& entry) { return copyDataObj(entry, targColl, walk); },
        .subColl =
            [&](const CollEnt& entry, UtilStatus& result) {
                return copySubColl(conn, entry, targColl, request, visited, walk, result);
            },
        .acceptSpecCollMissing = true,
    };
    return walkCollLevel(conn, srcColl, firstVisit, steps);
}

bool isStructFileColl(const koltPath& src) {
    return src.objStat && src.objStat->specColl && src.objStat->specColl->collClass == STRUCT_FILE_COLL;
}

}  // namespace

// Without args only the create mode and open flags are set. An option that fails returns at once
// and leaves the keywords set before it in the request.
int initCondForCp(ClientConn* conn, koltEnv* env, koltArgs* args, DataObjCopyInp* dataObjCopyInp) {
    if (!dataObjCopyInp) {
        writeLog(LOG_ERROR, "initCondForCp: NULL dataObjCopyInp input");
        return USER__NULL_INPUT_ERR;
    }
    DataObjInp* dest = &dataObjCopyInp->dest;
    dest->createMode = COPY_DEST_CREATE_MODE;
    dest->openFlags = COPY_DEST_OPEN_FLAGS;
    if (!args) return 0;
    KeyValPair* condInput = &dest->condInput;
    int status = 0;
    if (args->dataTypeFlag) {
        status =
            setOptionKeyword(condInput, DATA_TYPE_KW, args->dataTypeText, "initCondForCp: NULL dataTypeString error");
        if (status < 0) return status;
    }
    if (args->forceFlag) setKeyValue(condInput, FORCE_FLAG_KW, "");
    if (args->regChksumFlag) setKeyValue(condInput, REG_CHKSUM_KW, "");
    if (args->verifyChksumFlag) setKeyValue(condInput, VERIFY_CHKSUM_KW, "");
    // An explicit 0 counts as no choice: a thread option of 4 gives 4, while 0 or a missing option
    // gives -1.
    dest->numThreads = args->threadsFlag && args->threadsText != 0 ? args->threadsText : -1;
    if (args->filePathFlag) {
        status = setOptionKeyword(condInput, FILE_PATH_KW, args->filePathText,
                                  "initCondForCp: NULL physicalPathString error");
        if (status < 0) return status;
    }
    if (args->destRescFlag) {
        status = setOptionKeyword(condInput, DEST_RESC_NAME_KW, args->destRescText,
                                  "initCondForCp: NULL resourceString error");
        if (status < 0) return status;
    } else if (env && env->nimboDefResource[0] != '\0') {
        // The default resource of the environment applies only when no resource option was given,
        // and an empty one sets no keyword.
        setKeyValue(condInput, DEST_RESC_NAME_KW, env->nimboDefResource);
    }
    if (args->rbudpFlag) writeLog(LOG_NOTICE, "initCondForCp: RBUDP_TRANSFER (-d) not supported");
    return 0;
}

int cpFileUtil(ClientConn* conn, const char* srcPath, const char* targPath, nimboLong srcSize, koltArgs* args,
               DataObjCopyInp* dataObjCopyInp) {
    if (!srcPath || !targPath || !dataObjCopyInp) {
        writeLog(LOG_ERROR, "cpFileUtil: NULL srcPath or targPath incp");
        return USER__NULL_INPUT_ERR;
    }
    progressFileStart(conn, srcPath, srcSize);
    // A path that does not fit its buffer ends the copy here, before the server is asked for
    // anything.
    if (!rstrcpy(dataObjCopyInp->dest.objPath, targPath, MAX_NAME_LEN) ||
        !rstrcpy(dataObjCopyInp->src.objPath, srcPath, MAX_NAME_LEN))
        return USER_STRLEN_TOOLONG;
    // The request always carries -1 as the source size; srcSize serves the progress display alone.
    dataObjCopyInp->src.dataSize = -1;
    int status = apiDataObjCopy(conn, dataObjCopyInp);
    if (status >= 0) progressFileEnd(conn, srcSize);
    return status;
}

int cpCollUtil(ClientConn* conn, const char* srcColl, const char* targColl, koltEnv* env, koltArgs* args,
               DataObjCopyInp* dataObjCopyInp) {
    if (!srcColl || !targColl || !args || !dataObjCopyInp) {
        writeLog(LOG_ERROR, "cpCollUtil: NULL srcColl or targColl incp");
        return USER__NULL_INPUT_ERR;
    }
    if (!args->recurseFlag) {
        writeLog(LOG_ERROR, "cpCollUtil: -r option must be used for cpting %s directory", srcColl);
        return USER_INPUT_OPTION_ERR;
    }
    // The callback copies at once and always returns a status. Every object goes through the same
    // request, so each call overwrites the paths of the one before.
    ItemWalk walk([&](const TransferItem& item) -> std::optional<int> {
        return cpFileUtil(conn, item.objPath.c_str(), item.copyPath.c_str(), item.size, args, dataObjCopyInp);
    });
    return walkCopyColl(conn, srcColl, targColl, dataObjCopyInp, walk);
}

int walkCopyColl(ClientConn* conn, const std::string& srcColl, const std::string& targColl, DataObjCopyInp* request,
                 ItemWalk& walk) {
    // The set lives for one walk only, so a second copy of the same collection starts afresh
    // instead of being skipped as walked already.
    std::set<std::string> visited;
    return copyCollLevel(conn, srcColl, targColl, request, visited, walk);
}

int cpUtil(ClientConn* conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp) {
    if (!pathInp || !args) return USER__NULL_INPUT_ERR;
    int status = resolveKoltTarget(conn, env, pathInp, KOLT_OPR_PUT_GET_COPY);
    if (status < 0) {
        writeLog(LOG_ERROR, "cpUtil: resolveKoltTarget error, status = %d", status);
        return status;
    }
    DataObjCopyInp dataObjCopyInp{};
    // Declared after the request whose keyword lists it points to, so it is destroyed before them
    // on every return below.
    ScopedKeyVals cleanup{&dataObjCopyInp.src.condInput, &dataObjCopyInp.dest.condInput};
    status = initCondForCp(conn, env, args, &dataObjCopyInp);
    if (status < 0) return status;
    initProgressForSources(conn, pathInp);

    UtilStatus result;
    // Sources and targets are paired by index, so targPath must hold an entry for each of the
    // numSrc sources.
    for (int i = 0; i < pathInp->numSrc; i++) {
        const koltPath& src = pathInp->srcPath[i];
        const koltPath& targ = pathInp->targPath[i];
        if (targ.objType == DATA_OBJ_T) {
            // An earlier collection may have set this keyword in the shared request, so it is
            // blanked before a single object is copied.
            blankKeyValue(&dataObjCopyInp.dest.condInput, TRANSLATED_PATH_KW);
            status = cpFileUtil(conn, src.outPath, targ.outPath, src.size, args, &dataObjCopyInp);
        } else if (targ.objType == COLL_OBJ_T) {
            setKeyValue(&dataObjCopyInp.dest.condInput, TRANSLATED_PATH_KW, "");
            // The pointer is borrowed from the source's status record and is cleared again before
            // the next source, which would otherwise inherit it.
            dataObjCopyInp.src.specColl = src.objStat ? src.objStat->specColl : nullptr;
            status = cpCollUtil(conn, src.outPath, targ.outPath, env, args, &dataObjCopyInp);
            // A structured file collection is copied in two passes, first with its special
            // collection in the request and then without. The status of the first pass is logged
            // and noted here, because the second overwrites it; the second is reported by the
            // common lines after the branches.
            if (isStructFileColl(src)) {
                if (status < 0) writeLog(LOG_ERROR, "cpUtil: cp error for %s, status = %d", src.outPath, status);
                result.note(status);
                dataObjCopyInp.src.specColl = nullptr;
                status = cpCollUtil(conn, src.outPath, targ.outPath, env, args, &dataObjCopyInp);
            }
            dataObjCopyInp.src.specColl = nullptr;
        } else {
            writeLog(LOG_ERROR, "cpUtil: invalid cp dest objType %d for %s", targ.objType, targ.outPath);
            // An unexpected target type ends the whole run, so the sources after it are not
            // copied.
            return USER_INPUT_PATH_ERR;
        }
        if (status < 0) writeLog(LOG_ERROR, "cpUtil: cp error for %s, status = %d", src.outPath, status);
        result.note(status);
    }
    return result.result(true);
}
