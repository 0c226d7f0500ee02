/*
 * Splits a transfer into walks that list its files and calls that move one file, so a caller can
 * list on one connection and move on others. A walk resolves source and target through
 * resolveTarget (a replica has no target, so its walk just looks the source up), then either hands
 * a single item to the sink or runs a tree walk that feeds it. The item calls share no state: each
 * builds its own option record and request, runs the matching utility and logs its failure, with
 * inTree choosing the wording.
 */
#include "services/transfer_items.h"

#include <sys/stat.h>

#include "core/env.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/log.h"
#include "core/platform.h"
#include "ops/cp_util.h"
#include "ops/get_util.h"
#include "ops/kolt_args.h"
#include "ops/paths.h"
#include "ops/put_util.h"
#include "ops/repl_util.h"
#include "ops/util_common.h"
#include "services/helpers.h"
#include "services/util_paths.h"

namespace {

// The single-source branches below leave inTree false, so when such an item fails it is logged as
// a failed source and not as an entry of a tree.
TransferItem itemOf(std::string localPath, std::string objPath, long long size, int mode, bool inTree = false) {
    TransferItem item;
    item.localPath = std::move(localPath);
    item.objPath = std::move(objPath);
    item.size = size;
    item.mode = mode;
    item.inTree = inTree;
    return item;
}

// The lib walks hand out items until the sink refuses one.
ItemWalk walkInto(const TransferItemSink& sink) {
    // The lambda keeps a reference to sink, so the ItemWalk must not outlive the call that
    // received the sink. An accepted item reports 0 because handing it out is all that happens
    // here; its transfer status comes from the item call.
    return ItemWalk([&sink](const TransferItem& item) -> std::optional<int> {
        if (!sink(item)) return std::nullopt;
        return 0;
    });
}

// Resolves one source against the destination as the utilities do (the
// top collection or folder of a tree is created here).
int resolveTarget(ClientConn* conn, const std::string& src, int srcType, const std::string& dest, int destType,
                  koltPath& source, koltPath& target) {
    koltEnv env;
    nimboWinMakeEnv(conn, &env);
    UtilPaths paths;
    // A source type the caller already knows is entered as existing. UNKNOWN_OBJ_T goes in as
    // UNKNOWN_ST, which leaves the kind of the path to resolveKoltTarget.
    int status = paths.addSource(src, src, srcType, srcType == UNKNOWN_OBJ_T ? UNKNOWN_ST : EXIST_ST);
    const bool destUnknown = destType == UNKNOWN_OBJ_T || destType == UNKNOWN_FILE_T;
    if (status >= 0) status = paths.setDestination(dest, dest, destType, destUnknown ? UNKNOWN_ST : EXIST_ST);
    if (status >= 0) status = resolveKoltTarget(conn, &env, paths.get(), KOLT_OPR_PUT_GET_COPY);
    if (status < 0) return status;
    // One source was added, so the results are in the first elements. They are copied out because
    // paths ends with this function, and objStat is cleared so that no pointer leaves with them;
    // the callers use just the path, type, size and mode.
    source = paths.get()->srcPath[0];
    target = paths.get()->targPath[0];
    source.objStat = nullptr;
    target.objStat = nullptr;
    return 0;
}

// The options of a call that writes to a resource; destRescText borrows
// rescName's text for the call.
koltArgs resourceArgs(const std::string& rescName) {
    koltArgs args{};
    args.recurseFlag = 1;
    args.destRescFlag = 1;
    args.destRescText = rescName.c_str();
    return args;
}

}  // namespace

int nimboWinWalkUploadFolder(ClientConn* conn, const std::string& localDir, const std::string& targetColl,
                             const TransferItemSink& sink) {
    struct stat st {};
    if (localStat(localDir.c_str(), &st) != 0) return UNABLE_TO_STAT_FILE;
    koltPath source{}, target{};
    // Anything that is not a directory is resolved as a file.
    int status = resolveTarget(conn, localDir, S_ISDIR(st.st_mode) ? LOCAL_DIR_T : LOCAL_FILE_T, targetColl,
                               UNKNOWN_OBJ_T, source, target);
    if (status < 0) {
        writeLog(LOG_ERROR, "putUtil: resolveKoltTarget error, status = %d", status);
        return status;
    }
    // A data object as target means the source was one file. It is handed out with the size and
    // mode read above, and the sink's answer is ignored since nothing follows that it could stop.
    if (target.objType == DATA_OBJ_T) {
        sink(itemOf(localDir, target.outPath, st.st_size, static_cast<int>(st.st_mode)));
        return 0;
    }
    ItemWalk walk = walkInto(sink);
    return walkUploadDir(conn, source.outPath, target.outPath, walk);
}

int nimboWinWalkDownloadCollection(ClientConn* conn, const std::string& srcPath, const std::string& localDir,
                                   bool recursive, const TransferItemSink& sink) {
    koltPath source{}, target{};
    // A local path of unknown kind: one source may also go onto a file name
    // that does not exist yet (or onto an existing file).
    int status = resolveTarget(conn, srcPath, UNKNOWN_OBJ_T, localDir, UNKNOWN_FILE_T, source, target);
    if (status < 0) {
        writeLog(LOG_ERROR, "getUtil: resolveKoltTarget error, status = %d", status);
        return status;
    }
    // The roles are the reverse of an upload: the resolved target is the local path, the source is
    // the object. This branch stands before the recursive check, so a single data object downloads
    // without recursive.
    if (target.objType == LOCAL_FILE_T) {
        sink(itemOf(target.outPath, source.outPath, source.size, source.objMode));
        return 0;
    }
    if (!recursive) {
        writeLog(LOG_ERROR, "getCollUtil: -r option must be used for getting %s collection", source.outPath);
        return USER_INPUT_OPTION_ERR;
    }
    ItemWalk walk = walkInto(sink);
    status = walkDownloadColl(conn, source.outPath, target.outPath, nullptr, walk);
    // CAT_NO_ROWS_FOUND means a query had no results, as for an empty collection, and counts as
    // success.
    return status == CAT_NO_ROWS_FOUND ? 0 : status;
}

// Verify takes precedence because it registers the checksum as well: with both options set the
// flags become verify 1 and register 0, with registerChecksum alone 0 and 1.
void setChecksumFlags(const TransferChecks& checks, koltArgs& args) {
    args.verifyChksumFlag = checks.verify ? 1 : 0;
    args.regChksumFlag = checks.registerChecksum && !checks.verify ? 1 : 0;
}

int nimboWinPutItem(ClientConn* conn, const std::string& rescName, const TransferItem& item, bool overwrite,
                    const TransferChecks& checks) {
    koltEnv env;
    int status = makeEnvWithResource(conn, rescName, &env);
    if (status < 0) return status;
    koltArgs args{};
    args.forceFlag = overwrite ? 1 : 0;
    setChecksumFlags(checks, args);
    DataObjInp inp{};
    // Declared after inp, so it is destroyed first and cleans up the condition entries while inp
    // still exists, also when initCondForPut fails.
    ScopedKeyVals cleanup{&inp.condInput};
    status = initCondForPut(conn, &env, &args, &inp);
    if (status >= 0)
        status = putFileUtil(conn, item.localPath.c_str(), item.objPath.c_str(), item.size, item.mode, &args, &inp);
    if (status < 0 && item.inTree)
        writeLog(LOG_ERROR, "putDirUtil: put %s failed. status = %d", item.localPath.c_str(), status);
    else if (status < 0)
        writeLog(LOG_ERROR, "putUtil: put error for %s, status = %d", item.localPath.c_str(), status);
    return status;
}

// Unlike an upload this needs no resource or environment; overwrite and verify travel as flags in
// args, which both utility calls receive.
int nimboWinGetItem(ClientConn* conn, const TransferItem& item, bool overwrite, bool verify) {
    koltArgs args{};
    args.forceFlag = overwrite ? 1 : 0;
    args.verifyChksumFlag = verify ? 1 : 0;
    DataObjInp inp{};
    ScopedKeyVals cleanup{&inp.condInput};
    int status = initCondForGet(conn, &args, &inp);
    if (status >= 0)
        status = getDataObjUtil(conn, item.objPath.c_str(), item.localPath.c_str(), item.size, item.mode, &args, &inp);
    if (status < 0 && item.inTree)
        writeLog(LOG_ERROR, "getCollUtil: getDataObjUtil failed for %s. status = %d", item.objPath.c_str(), status);
    else if (status < 0)
        writeLog(LOG_ERROR, "getUtil: get error for %s", item.objPath.c_str());
    return status;
}

int nimboWinWalkCopy(ClientConn* conn, const std::string& srcPath, const std::string& targetColl,
                     const TransferItemSink& sink) {
    koltPath source{}, target{};
    int status = resolveTarget(conn, srcPath, UNKNOWN_OBJ_T, targetColl, UNKNOWN_OBJ_T, source, target);
    if (status < 0) {
        writeLog(LOG_ERROR, "cpUtil: resolveKoltTarget error, status = %d", status);
        return status;
    }
    if (target.objType == DATA_OBJ_T) {
        // A server-side copy has no local file: localPath stays empty, objPath is the source and
        // copyPath the destination that nimboWinCopyItem reads.
        TransferItem item = itemOf("", source.outPath, source.size, source.objMode);
        item.copyPath = target.outPath;
        sink(item);
        return 0;
    }
    ItemWalk walk = walkInto(sink);
    status = walkCopyColl(conn, source.outPath, target.outPath, nullptr, walk);
    return status == CAT_NO_ROWS_FOUND || status == SYS_SPEC_COLL_OBJ_NOT_EXIST ? 0 : status;
}

int nimboWinWalkReplicate(ClientConn* conn, const std::string& srcPath, const TransferItemSink& sink) {
    koltPath source{};
    // outPath is a fixed buffer, so a path that does not fit is refused instead of being looked up
    // cut short.
    if (!rstrcpy(source.outPath, srcPath.c_str(), MAX_NAME_LEN)) return USER_STRLEN_TOOLONG;
    int status = getPathObjType(conn, &source);
    // Released before status is tested, so that a failed lookup which still filled objStat leaks
    // nothing. specColl goes first because it is reached through objStat.
    if (source.objStat != nullptr) {
        std::free(source.objStat->specColl);
        std::free(source.objStat);
        source.objStat = nullptr;
    }
    if (status < 0) return status;
    // A lookup can return no error and still find nothing, so the state is tested apart from the
    // status.
    if (source.objState != EXIST_ST) {
        writeLog(LOG_ERROR, "replUtil: srcPath %s does not exist", srcPath.c_str());
        return USER_INPUT_PATH_ERR;
    }
    if (source.objType == DATA_OBJ_T) {
        sink(itemOf("", srcPath, source.size, source.objMode));
        return 0;
    }
    ItemWalk walk = walkInto(sink);
    status = walkReplicateColl(conn, srcPath, nullptr, walk);
    return status == CAT_NO_ROWS_FOUND ? 0 : status;
}

int nimboWinCopyItem(ClientConn* conn, const std::string& rescName, const TransferItem& item, bool overwrite) {
    koltEnv env;
    int status = makeEnvWithResource(conn, rescName, &env);
    if (status < 0) return status;
    koltArgs args = resourceArgs(rescName);
    args.forceFlag = overwrite ? 1 : 0;
    DataObjCopyInp inp{};
    // A copy request has a condition list for each side, and both need the cleanup.
    ScopedKeyVals cleanup{&inp.src.condInput, &inp.dest.condInput};
    status = initCondForCp(conn, &env, &args, &inp);
    if (status >= 0) status = cpFileUtil(conn, item.objPath.c_str(), item.copyPath.c_str(), item.size, &args, &inp);
    if (status < 0 && item.inTree)
        writeLog(LOG_ERROR, "cpCollUtil: cpFileUtil failed for %s. status = %d", item.objPath.c_str(), status);
    else if (status < 0)
        writeLog(LOG_ERROR, "cpUtil: cp error for %s, status = %d", item.objPath.c_str(), status);
    return status;
}

int nimboWinReplicateItem(ClientConn* conn, const std::string& rescName, const TransferItem& item) {
    koltEnv env;
    int status = makeEnvWithResource(conn, rescName, &env);
    if (status < 0) return status;
    koltArgs args = resourceArgs(rescName);
    DataObjInp inp{};
    ScopedKeyVals cleanup{&inp.condInput};
    status = initCondForRepl(&env, &args, &inp);
    if (status >= 0) status = replDataObjUtil(conn, item.objPath.c_str(), item.size, &args, &inp);
    // Tested before the failure logging, so repeating a replica over a partly replicated tree
    // neither fails nor logs for the objects already there.
    if (status == SYS_COPY_ALREADY_IN_RESC) return 0;
    if (status < 0 && item.inTree)
        writeLog(LOG_ERROR, "replCollUtil: replDataObjUtil failed for %s. status = %d", item.objPath.c_str(), status);
    else if (status < 0)
        writeLog(LOG_ERROR, "replUtil: repl error for %s, status = %d", item.objPath.c_str(), status);
    return status;
}
