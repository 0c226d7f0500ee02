/*
 * Downloads data objects and collections into local files. getUtil prepares one request and sends
 * each source to getDataObjUtil or getCollUtil. Within a collection, downloadCollLevel and
 * downloadSubColl call each other through walkCollLevel and pass each object to an ItemWalk, which
 * gets it alone or puts it into a bulk batch. Batched objects report their status later than the
 * walk does, so getCollUtil gathers those failures separately and joins the two results at the
 * end.
 */
#include "ops/get_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "ops/bulk_get.h"
#include "ops/coll_walk.h"
#include "ops/local_file.h"
#include "ops/prog_stat.h"
#include "ops/query.h"
#include "ops/transfer.h"
#include "ops/util_common.h"

namespace {

// Only permission bits are taken from the server, never set-id or sticky
// bits, and never more than the creation mask allows.
void applyDataMode(const char* localPath, int dataMode) {
    // The mask can be read only by setting it, so the second call puts the old value straight
    // back.
    mode_t mask = umask(0);
    umask(mask);
    // For example, a mode of 04775 under a mask of 027 loses the set-id bit to 0777 and then
    // becomes 0750.
    mode_t mode = static_cast<mode_t>(dataMode) & 0777 & ~mask;
    if (chmod(localPath, mode) != 0)
        writeLog(LOG_NOTICE, "getDataObjUtil: chmod of %s to %o failed, errno = %d", localPath, mode, errno);
}

// Only permission bits, as applyDataMode takes them; open() applies the mask.
int creationBits(int dataMode) { return dataMode & 0777; }

int downloadCollLevel(ClientConn* conn, const std::string& srcColl, const std::string& targDir, DataObjInp* request,
                      std::set<std::string>& visited, ItemWalk& walk);

int downloadDataObj(const CollEnt& entry, const std::string& targDir, ItemWalk& walk) {
    const std::string dataName = entry.dataName ? entry.dataName : "";
    const std::string objPath = joinPath(entry.collName ? entry.collName : "", dataName);
    // A name that is refused never reaches the walk. Its status takes the same way as a failed
    // download: logged, returned and noted by the level, which reads on.
    int status = checkLocalNameFromServer(dataName);
    if (status >= 0) {
        TransferItem item;
        item.localPath = joinPath(targDir, dataName);
        item.objPath = objPath;
        item.size = entry.dataSize;
        item.mode = entry.dataMode;
        item.inTree = true;
        status = walk.hand(item);
    }
    if (status < 0)
        writeLog(LOG_ERROR, "getCollUtil: getDataObjUtil failed for %s. status = %d", objPath.c_str(), status);
    return status;
}

// A sub-collection: a failure other than "no rows" ends the walk, except for
// a name that cannot become a local folder, which is only remembered.
int downloadSubColl(ClientConn* conn, const CollEnt& entry, const std::string& targDir, DataObjInp* request,
                    std::set<std::string>& visited, ItemWalk& walk, UtilStatus& result) {
    // Returning 0 before makeLocalSubDir means that a stopped walk makes no more local folders.
    if (walk.stopped()) return 0;
    const char* collName = entry.collName ? entry.collName : "";
    std::string childDir;
    int status = makeLocalSubDir("getCollUtil", collName, targDir, childDir, result);
    // Both outcomes without a folder leave here: 0 for a sub-collection already noted as skipped,
    // so the level goes on, and a negative status that ends the walk. Only 1 means childDir is
    // ready.
    if (status <= 0) return status;
    // The request names this sub-collection's special collection until the level below returns.
    // The callback in getCollUtil looks at it for each object to choose between a single and a
    // bulk download.
    ScopedSpecColl scoped(request, entry.specColl);
    status = downloadCollLevel(conn, collName, childDir, request, visited, walk);
    return status == CAT_NO_ROWS_FOUND ? 0 : status;
}

int downloadCollLevel(ClientConn* conn, const std::string& srcColl, const std::string& targDir, DataObjInp* request,
                      std::set<std::string>& visited, ItemWalk& walk) {
    const CollWalkSteps steps{
        .caller = "getCollUtil",
        .dataObj = [&](const CollEnt& entry) { return downloadDataObj(entry, targDir, walk); },
        .subColl =
            [&](const CollEnt& entry, UtilStatus& result) {
                return downloadSubColl(conn, entry, targDir, request, visited, walk, result);
            },
        .acceptSpecCollMissing = true,
    };
    // Only the source is recorded, as the target is a local folder and cannot turn up in the
    // collection listing.
    return walkCollLevel(conn, srcColl, visited.insert(srcColl).second, steps);
}

}  // namespace

// Without args only the thread count and open flags are set. The force and checksum options become
// keywords with an empty value, while the replica number and resource need a text and end the call
// if setOptionKeyword refuses it.
int initCondForGet(ClientConn* conn, koltArgs* args, DataObjInp* dataObjInp) {
    if (!dataObjInp) {
        writeLog(LOG_ERROR, "initCondForGet: NULL dataObjOprInp input");
        return USER__NULL_INPUT_ERR;
    }
    dataObjInp->numThreads = -1;
    dataObjInp->openFlags = 0;
    if (!args) return 0;
    KeyValPair* condInput = &dataObjInp->condInput;
    if (args->forceFlag) setKeyValue(condInput, FORCE_FLAG_KW, "");
    if (args->verifyChksumFlag) setKeyValue(condInput, VERIFY_CHKSUM_KW, "");
    int status = 0;
    if (args->replNumFlag) {
        status =
            setOptionKeyword(condInput, REPL_NUM_KW, args->replNumText, "initCondForGet: NULL replNumString error");
        if (status < 0) return status;
    }
    if (args->destRescFlag) {
        status =
            setOptionKeyword(condInput, RESC_NAME_KW, args->destRescText, "initCondForGet: NULL resourceString error");
        if (status < 0) return status;
    }
    if (args->rbudpFlag) writeLog(LOG_NOTICE, "initCondForGet: RBUDP_TRANSFER (-d) not supported");
    return 0;
}

int getDataObjUtil(ClientConn* conn, const char* srcPath, const char* targPath, nimboLong srcSize, int dataMode,
                   koltArgs* args, DataObjInp* dataObjInp) {
    if (!srcPath || !targPath || !dataObjInp) {
        writeLog(LOG_ERROR, "getDataObjUtil: NULL srcPath or targPath input");
        return USER__NULL_INPUT_ERR;
    }
    progressFileStart(conn, srcPath, srcSize);
    if (!rstrcpy(dataObjInp->objPath, srcPath, MAX_NAME_LEN)) return USER_STRLEN_TOOLONG;
    // When a replica or a resource is chosen by option, the request carries size 0 instead of the
    // listed size. The progress display still uses srcSize.
    bool sizeUnknown = args && (args->replNumFlag || args->destRescFlag);
    dataObjInp->dataSize = sizeUnknown ? 0 : srcSize;
    // Standard output is not a file of ours to change, so no mode is applied to it.
    const bool applyMode = dataMode >= MIN_APPLIED_DATA_MODE && std::strcmp(targPath, STDOUT_PATH) != 0;
    // A mode that lets the owner read and write is given to the file when it
    // is created; another one only once the download (and its check) is done.
    const bool modeAtCreation = applyMode && (dataMode & 0600) == 0600;
    // Of the modes that are applied, 0644 contains 0600 and is given at creation. 0444 leaves only
    // 0400 of those bits, so the file is made by the plain call and changed afterwards.
    int status = modeAtCreation ? rcDataObjGetWithMode(conn, dataObjInp, targPath, creationBits(dataMode))
                                : rcDataObjGet(conn, dataObjInp, targPath);
    if (status < 0) return status;
    // Reached only after a successful download, so a failed one never has its mode changed here.
    if (applyMode && !modeAtCreation) applyDataMode(targPath, dataMode);
    progressFileEnd(conn, srcSize);
    return status;
}

int getCollUtil(ClientConn* conn, const char* srcColl, const char* targDir, koltEnv* env, koltArgs* args,
                DataObjInp* dataObjInp) {
    if (!srcColl || !targDir || !args || !dataObjInp) {
        writeLog(LOG_ERROR, "getCollUtil: NULL srcColl or targDir input");
        return USER__NULL_INPUT_ERR;
    }
    if (!args->recurseFlag) {
        writeLog(LOG_ERROR, "getCollUtil: -r option must be used for getting %s collection", srcColl);
        return USER_INPUT_OPTION_ERR;
    }
    auto single = [&](const TransferItem& item) {
        return getDataObjUtil(conn, item.objPath.c_str(), item.localPath.c_str(), item.size, item.mode, args,
                              dataObjInp);
    };
    // With keptItems, a local file that exists is noted there and not got.
    auto kept = [&](const TransferItem& item) {
        // Without a keptItems list nothing is kept back, and an existing file goes on to the
        // download like any other.
        if (args->keptItems == nullptr || !localPathExists(item.localPath.c_str())) return false;
        args->keptItems->push_back(item);
        return true;
    };
    // Bulk download needs both a server that takes it and a request it can serve. This is decided
    // once, before the walk, for the whole collection.
    if (!serverTakesBulkGet(conn) || !bulkGetServes(*dataObjInp)) {
        // A kept item counts as a success with status 0.
        ItemWalk walk([&](const TransferItem& item) -> std::optional<int> { return kept(item) ? 0 : single(item); });
        return walkDownloadColl(conn, srcColl, targDir, dataObjInp, walk);
    }
    // The objects' statuses come once their batch is in; those of a special
    // collection (the walk names it in the request) go alone at once.
    UtilStatus batched;
    // The callback writes to batched, which is declared first so that it outlives bulk. It logs
    // each failure itself, since the walk has already moved past the object by then.
    BulkGet bulk(conn, *dataObjInp, single, [&](const TransferItem& item, int status) {
        if (status < 0)
            writeLog(LOG_ERROR, "getCollUtil: getDataObjUtil failed for %s. status = %d", item.objPath.c_str(), status);
        batched.note(status);
    });
    ItemWalk walk([&](const TransferItem& item) -> std::optional<int> {
        if (kept(item)) return 0;
        if (dataObjInp->specColl != nullptr) return single(item);
        bulk.add(item);
        // This 0 means only that the object was taken into the batch; its real status arrives
        // through the callback above.
        return 0;
    });
    int status = walkDownloadColl(conn, srcColl, targDir, dataObjInp, walk);
    // Gets whatever is still waiting in the last batch, also when the walk ended early. It must
    // come before batched is read, or the failures of that batch would be missed.
    bulk.flush();
    // A batch failure takes precedence over the walk's own status: if the walk gives 0 but a
    // batched object failed, the caller still sees the failure.
    return batched.savedFailure() < 0 ? batched.savedFailure() : status;
}

int walkDownloadColl(ClientConn* conn, const std::string& srcColl, const std::string& targDir, DataObjInp* request,
                     ItemWalk& walk) {
    // Each walk starts with an empty set, so the same collection named as two sources is walked
    // for both.
    std::set<std::string> visited;
    return downloadCollLevel(conn, srcColl, targDir, request, visited, walk);
}

int getUtil(ClientConn* conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp) {
    if (!pathInp || !args) return USER__NULL_INPUT_ERR;
    DataObjInp dataObjInp{};
    ScopedKeyVals cleanup{&dataObjInp.condInput};
    // The options are checked before the targets are resolved, so a bad option ends the call
    // without that work.
    int status = initCondForGet(conn, args, &dataObjInp);
    if (status < 0) return status;
    status = resolveKoltTarget(conn, env, pathInp, KOLT_OPR_PUT_GET_COPY);
    if (status < 0) {
        writeLog(LOG_ERROR, "getUtil: resolveKoltTarget error, status = %d", status);
        return status;
    }
    initProgressForSources(conn, pathInp);

    UtilStatus result;
    for (int i = 0; i < pathInp->numSrc; i++) {
        const koltPath& src = pathInp->srcPath[i];
        const koltPath& targ = pathInp->targPath[i];
        if (targ.objType == LOCAL_FILE_T) {
            // The request is shared by all sources, so the keyword set for an earlier collection
            // is blanked before a single object is got.
            blankKeyValue(&dataObjInp.condInput, TRANSLATED_PATH_KW);
            status = getDataObjUtil(conn, src.outPath, targ.outPath, src.size, src.objMode, args, &dataObjInp);
        } else if (targ.objType == LOCAL_DIR_T) {
            setKeyValue(&dataObjInp.condInput, TRANSLATED_PATH_KW, "");
            status = getCollUtil(conn, src.outPath, targ.outPath, env, args, &dataObjInp);
        } else {
            writeLog(LOG_ERROR, "getUtil: invalid get dest objType %d for %s", targ.objType, targ.outPath);
            // A target that is neither a local file nor a local folder ends the run at once,
            // leaving the later sources undone. A failed download is only logged and noted, and
            // the loop goes on.
            return USER_INPUT_PATH_ERR;
        }
        if (status < 0) writeLog(LOG_ERROR, "getUtil: get error for %s", src.outPath);
        result.note(status);
    }
    return result.result();
}
