/*
 * Splits tree transfers into walks, which hand the files of a tree to a sink one by one, and item
 * calls, which move one handed-out file on whatever connection they are given. The upload,
 * download and copy walks resolve source against destination first, then hand out one item or
 * recurse level by level, making each target folder or collection before its contents; the
 * replicate walk works in place. The levels of a walk share a WalkState, which remembers that the
 * sink refused, and a visited set against walking a place twice. Item calls build their own
 * options and conditions each time, so they share no state with the walk.
 */
#include "services/transfer_items.h"

#include <sys/stat.h>

#include <set>
#include <vector>

#include "core/env.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/log.h"
#include "core/platform.h"
#include "ops/coll_walk.h"
#include "ops/cp_util.h"
#include "ops/get_util.h"
#include "ops/kolt_args.h"
#include "ops/paths.h"
#include "ops/put_util.h"
#include "ops/repl_util.h"
#include "ops/skipped_entry.h"
#include "ops/util_common.h"
#include "ops/util_local_dir.h"
#include "services/helpers.h"
#include "services/util_paths.h"

namespace {

// copyPath stays empty here; the copy walks fill it in afterwards. inTree is off for a source
// named by the caller, and the item calls use it to choose the wording of their error log.
TransferItem itemOf(std::string localPath, std::string objPath, long long size, int mode, bool inTree = false) {
    TransferItem item;
    item.localPath = std::move(localPath);
    item.objPath = std::move(objPath);
    item.size = size;
    item.mode = mode;
    item.inTree = inTree;
    return item;
}

// The walks stop handing out files once the sink refuses one.
struct WalkState {
    // Held by reference, so the caller's sink must outlive the walk. That holds because the walks
    // run to their end before they return.
    const TransferItemSink& sink;
    bool stopped = false;
    // After a refusal the sink is not called again and the answer stays false: a sink that refuses
    // the third of ten files sees three calls. Stopping is not an error, so the walks still return
    // their own status.
    bool hand(const TransferItem& item) {
        if (!stopped && !sink(item)) stopped = true;
        return !stopped;
    }
};

// Resolves one source against the destination as the utilities do (the
// top collection or folder of a tree is created here).
int resolveTarget(ClientConn* conn, const std::string& src, int srcType, const std::string& dest, int destType,
                  koltPath& source, koltPath& target) {
    koltEnv env;
    nimboWinMakeEnv(conn, &env);
    UtilPaths paths;
    // Only the upload walk knows the type of its source, from its stat. The download and copy
    // walks pass UNKNOWN_OBJ_T, and the state must then be unknown too.
    int status = paths.addSource(src, src, srcType, srcType == UNKNOWN_OBJ_T ? UNKNOWN_ST : EXIST_ST);
    // There are two unknown kinds, one for the server side and one for the local side. Testing
    // just one would declare a destination of the other kind as existing before it was looked up.
    const bool destUnknown = destType == UNKNOWN_OBJ_T || destType == UNKNOWN_FILE_T;
    if (status >= 0) status = paths.setDestination(dest, dest, destType, destUnknown ? UNKNOWN_ST : EXIST_ST);
    if (status >= 0) status = resolveKoltTarget(conn, &env, paths.get(), KOLT_OPR_PUT_GET_COPY);
    if (status < 0) return status;
    source = paths.get()->srcPath[0];
    target = paths.get()->targPath[0];
    // The copies outlive paths, so they drop the objStat pointer instead of carrying a second
    // reference to the same record out of this function.
    source.objStat = nullptr;
    target.objStat = nullptr;
    return 0;
}

// Walks one local folder and calls itself for each subfolder. A failed entry is noted and the next
// one is still tried, while a folder that cannot be listed ends its own level; the parent level
// then notes that status like any other failure.
int uploadDirWalk(ClientConn* conn, const std::string& srcDir, const std::string& targColl, VisitedDirs& visited,
                  WalkState& walk) {
    const char* caller = "putDirUtil";
    std::vector<std::string> names;
    int status = listLocalDir(caller, srcDir, names);
    if (status < 0) return status;
    UtilStatus result;
    for (const std::string& name : names) {
        // A refused file also ends the levels above, since they share walk. What was noted before
        // the stop is still returned.
        if (walk.stopped) break;
        LocalEntry entry;
        status = examineLocalEntry(caller, srcDir, name, entry);
        if (status < 0) return status;
        const std::string target = joinPath(targColl, name);
        // Cleared so that a file handed out, or an entry skipped on purpose, is noted as success.
        // Whether the file can be moved shows later, in nimboWinPutItem.
        status = 0;
        switch (entry.kind) {
        case LocalEntryKind::RegularFile:
            walk.hand(itemOf(entry.path, target, entry.st.st_size, static_cast<int>(entry.st.st_mode), true));
            break;
        case LocalEntryKind::Directory:
            // Entering a folder a second time is refused, which keeps a loop in the tree from
            // recursing without end. The skip is reported but leaves status at 0.
            if (!visited.enter(entry.path)) {
                writeLog(LOG_NOTICE, "putDirUtil: %s was walked already, skipped", entry.path.c_str());
                noteSkippedEntry(entry.path, SKIPPED_WALKED_ALREADY);
                break;
            }
            // A failure is only logged and the descent goes on, so the files below are still
            // handed out and their puts report their own errors.
            if (mkColl(conn, target.c_str()) < 0) writeLog(LOG_ERROR, "putDirUtil: mkColl error for %s", target.c_str());
            status = uploadDirWalk(conn, entry.path, target, visited, walk);
            break;
        case LocalEntryKind::LinkToDirectory:
            writeLog(LOG_NOTICE, "putDirUtil: symbolic link %s to a directory is not followed", entry.path.c_str());
            noteSkippedEntry(entry.path, SKIPPED_LINK_TO_DIRECTORY);
            break;
        case LocalEntryKind::DanglingLink:
        case LocalEntryKind::Other:
            // The mask leaves just the file type bits of the mode, printed in decimal: a FIFO with
            // mode 010644 octal shows as 4096. Such an entry counts as a failure, yet its siblings
            // are still handed out.
            writeLog(LOG_ERROR, "putDirUtil: unknown local path type %d for %s",
                     static_cast<int>(entry.st.st_mode & S_IFMT), entry.path.c_str());
            status = USER_INPUT_PATH_ERR;
            break;
        }
        if (status < 0) writeLog(LOG_ERROR, "putDirUtil: put %s failed. status = %d", entry.path.c_str(), status);
        result.note(status);
    }
    return result.result();
}

// Hands out the objects of one collection and recurses through the subColl step. walkCollLevel
// drives both steps, and the lambdas capture by reference, which is fine as steps lives only for
// that call.
int downloadCollWalk(ClientConn* conn, const std::string& srcColl, const std::string& targDir,
                     std::set<std::string>& visited, WalkState& walk) {
    const CollWalkSteps steps{
        .caller = "getCollUtil",
        .dataObj =
            [&](const CollEnt& entry) {
                const std::string dataName = entry.dataName ? entry.dataName : "";
                const std::string objPath = joinPath(entry.collName ? entry.collName : "", dataName);
                // The server's name becomes a local file name, so it is checked before it is
                // joined to targDir. A refused name is logged and returned as a failure, and the
                // sink never sees it.
                int status = checkLocalNameFromServer(dataName);
                if (status >= 0 && !walk.stopped)
                    walk.hand(itemOf(joinPath(targDir, dataName), objPath, entry.dataSize, entry.dataMode, true));
                if (status < 0)
                    writeLog(LOG_ERROR, "getCollUtil: getDataObjUtil failed for %s. status = %d", objPath.c_str(),
                             status);
                return status;
            },
        .subColl =
            [&](const CollEnt& entry, UtilStatus& result) {
                if (walk.stopped) return 0;
                const char* collName = entry.collName ? entry.collName : "";
                std::string childDir;
                int status = makeLocalSubDir("getCollUtil", collName, targDir, childDir, result);
                // Only a positive status leads into the child folder. With 0 or a failure there is
                // nothing to descend into, and the status goes back as it is.
                if (status <= 0) return status;
                status = downloadCollWalk(conn, collName, childDir, visited, walk);
                // A sub-collection without entries ends with CAT_NO_ROWS_FOUND; its folder has
                // been made by then, so this is success.
                return status == CAT_NO_ROWS_FOUND ? 0 : status;
            },
        .acceptSpecCollMissing = true,
    };
    // insert reports true only for a path not yet in the set, so a collection reached again is
    // passed on as not a first visit.
    return walkCollLevel(conn, srcColl, visited.insert(srcColl).second, steps);
}

int copyCollWalk(ClientConn* conn, const std::string& srcColl, const std::string& targColl,
                 std::set<std::string>& visited, WalkState& walk) {
    // A copy into its own subtree would otherwise keep finding what it made.
    const bool firstVisit = visited.insert(srcColl).second && visited.insert(targColl).second;
    // Both ends of the copy are in the set by now. With srcColl /z/a and targColl /z/a/b, the
    // later call for /z/a/b as a source gets firstVisit false. The same happens when source and
    // target are one collection, because the second insert fails.
    const CollWalkSteps steps{
        .caller = "cpCollUtil",
        .dataObj =
            [&](const CollEnt& entry) {
                const std::string dataName = entry.dataName ? entry.dataName : "";
                const std::string srcPath = joinPath(entry.collName ? entry.collName : "", dataName);
                // The copy runs on the server, so there is no local path; objPath names the source
                // and copyPath the new object.
                TransferItem item = itemOf("", srcPath, entry.dataSize, entry.dataMode, true);
                item.copyPath = joinPath(targColl, dataName);
                walk.hand(item);
                return 0;
            },
        .subColl =
            [&](const CollEnt& entry, UtilStatus& result) {
                if (walk.stopped) return 0;
                const char* collName = entry.collName ? entry.collName : "";
                std::string child;
                int status = subCollName("cpCollUtil", collName, child);
                if (status < 0) return status;
                const std::string targChild = joinPath(targColl, child);
                status = mkCollR(conn, targColl.c_str(), targChild.c_str());
                // The child is walked only once its target collection exists. If making it fails,
                // the whole subtree is left out, unlike in the upload walk, which descends
                // regardless.
                if (status >= 0) status = copyCollWalk(conn, collName, targChild, visited, walk);
                // An empty collection and a missing special collection mean there is nothing to
                // copy. Other failures are noted in result, and 0 is returned for the entry
                // itself.
                if (status < 0 && status != CAT_NO_ROWS_FOUND && status != SYS_SPEC_COLL_OBJ_NOT_EXIST)
                    result.note(status);
                return 0;
            },
        .acceptSpecCollMissing = true,
    };
    return walkCollLevel(conn, srcColl, firstVisit, steps);
}

// Only linked special collections hold replicas of their own.
bool holdsNoReplicas(const CollHandle& handle) {
    // An ordinary collection has no specColl, so the answer is false and its level is walked.
    const SpecColl* specColl = handle.dataObjInp.specColl;
    return specColl && specColl->collClass != LINKED_COLL;
}

// Nothing is created on this walk, so it needs only source paths, and its items carry neither
// localPath nor copyPath.
int replicateCollWalk(ClientConn* conn, const std::string& srcColl, std::set<std::string>& visited,
                      WalkState& walk) {
    const CollWalkSteps steps{
        .caller = "replCollUtil",
        .dataObj =
            [&](const CollEnt& entry) {
                walk.hand(itemOf("", joinPath(entry.collName ? entry.collName : "", entry.dataName ? entry.dataName : ""),
                                 entry.dataSize, entry.dataMode, true));
                return 0;
            },
        .subColl =
            [&](const CollEnt& entry, UtilStatus& result) {
                if (walk.stopped || !entry.collName) return 0;
                int status = replicateCollWalk(conn, entry.collName, visited, walk);
                // Only an empty collection is excused here. A missing special collection counts as
                // a failure, which the copy walk would let pass.
                if (status < 0 && status != CAT_NO_ROWS_FOUND) result.note(status);
                return 0;
            },
        .skipLevel = holdsNoReplicas,
    };
    return walkCollLevel(conn, srcColl, visited.insert(srcColl).second, steps);
}

// The options of a call that writes to a resource; destRescText borrows
// rescName's text for the call.
koltArgs resourceArgs(const std::string& rescName) {
    // The braces zero every option not set below, so forceFlag is off until nimboWinCopyItem sets
    // it; replication leaves it off.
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
    // Done before any request, so a wrong local path creates nothing on the server. The result
    // also tells file from folder for the resolving step.
    if (localStat(localDir.c_str(), &st) != 0) return UNABLE_TO_STAT_FILE;
    koltPath source{}, target{};
    int status = resolveTarget(conn, localDir, S_ISDIR(st.st_mode) ? LOCAL_DIR_T : LOCAL_FILE_T, targetColl,
                               UNKNOWN_OBJ_T, source, target);
    if (status < 0) {
        writeLog(LOG_ERROR, "putUtil: resolveKoltTarget error, status = %d", status);
        return status;
    }
    WalkState walk{sink};
    // A data object as target means the source is a single file. The sink's answer does not matter
    // then, as no further item follows.
    if (target.objType == DATA_OBJ_T) {
        walk.hand(itemOf(localDir, target.outPath, st.st_size, static_cast<int>(st.st_mode)));
        return 0;
    }
    VisitedDirs visited;
    // The top folder is entered by hand because uploadDirWalk enters only the subfolders it finds.
    // Without this, a way back to the top would be walked once more.
    visited.enter(source.outPath);
    return uploadDirWalk(conn, source.outPath, target.outPath, visited, walk);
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
    WalkState walk{sink};
    if (target.objType == LOCAL_FILE_T) {
        walk.hand(itemOf(target.outPath, source.outPath, source.size, source.objMode));
        return 0;
    }
    // Whether the source is a collection is known only after resolving, so the option is tested
    // here; a single data object has already returned above and does not need it.
    if (!recursive) {
        writeLog(LOG_ERROR, "getCollUtil: -r option must be used for getting %s collection", source.outPath);
        return USER_INPUT_OPTION_ERR;
    }
    std::set<std::string> visited;
    status = downloadCollWalk(conn, source.outPath, target.outPath, visited, walk);
    // An empty collection is a complete download: its folder exists and there is nothing to put in
    // it.
    return status == CAT_NO_ROWS_FOUND ? 0 : status;
}

void setChecksumFlags(const TransferChecks& checks, koltArgs& args) {
    // Verifying wins over registering, so the two flags are never both set: with verify and
    // registerChecksum both true, the result is 1 and 0. Both are assigned, so older values in
    // args do not survive.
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
    // Declared before the conditions are filled, so they are released on every way out, even when
    // initCondForPut fails halfway. It points into inp and must therefore stay below it.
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

// Takes no resource, so unlike the other item calls it needs no environment record. The conditions
// are built from the force and verify flags alone.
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
    WalkState walk{sink};
    // The source is one data object; target.outPath is then the full path of the new object, not a
    // collection to join a name to.
    if (target.objType == DATA_OBJ_T) {
        TransferItem item = itemOf("", source.outPath, source.size, source.objMode);
        item.copyPath = target.outPath;
        walk.hand(item);
        return 0;
    }
    std::set<std::string> visited;
    status = copyCollWalk(conn, source.outPath, target.outPath, visited, walk);
    // The codes that the levels below excuse are excused for the top collection too.
    return status == CAT_NO_ROWS_FOUND || status == SYS_SPEC_COLL_OBJ_NOT_EXIST ? 0 : status;
}

int nimboWinWalkReplicate(ClientConn* conn, const std::string& srcPath, const TransferItemSink& sink) {
    koltPath source{};
    // A path that does not fit the fixed buffer is refused before any request, instead of being
    // looked up cut short.
    if (!rstrcpy(source.outPath, srcPath.c_str(), MAX_NAME_LEN)) return USER_STRLEN_TOOLONG;
    int status = getPathObjType(conn, &source);
    // Released before status is tested, so the record is freed on failure as well. specColl goes
    // first, since it can be reached only through objStat.
    if (source.objStat != nullptr) {
        std::free(source.objStat->specColl);
        std::free(source.objStat);
        source.objStat = nullptr;
    }
    if (status < 0) return status;
    // A lookup can succeed and still find nothing, so the state is tested apart from the status.
    if (source.objState != EXIST_ST) {
        writeLog(LOG_ERROR, "replUtil: srcPath %s does not exist", srcPath.c_str());
        return USER_INPUT_PATH_ERR;
    }
    WalkState walk{sink};
    if (source.objType == DATA_OBJ_T) {
        walk.hand(itemOf("", srcPath, source.size, source.objMode));
        return 0;
    }
    std::set<std::string> visited;
    status = replicateCollWalk(conn, srcPath, visited, walk);
    return status == CAT_NO_ROWS_FOUND ? 0 : status;
}

int nimboWinCopyItem(ClientConn* conn, const std::string& rescName, const TransferItem& item, bool overwrite) {
    koltEnv env;
    int status = makeEnvWithResource(conn, rescName, &env);
    if (status < 0) return status;
    koltArgs args = resourceArgs(rescName);
    args.forceFlag = overwrite ? 1 : 0;
    DataObjCopyInp inp{};
    // A copy has two sets of conditions, one for the source and one for the new object, and both
    // must be released.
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
    // Tested before the logging, so replicating a tree again passes over finished objects without
    // error lines.
    if (status == SYS_COPY_ALREADY_IN_RESC) return 0;
    if (status < 0 && item.inTree)
        writeLog(LOG_ERROR, "replCollUtil: replDataObjUtil failed for %s. status = %d", item.objPath.c_str(), status);
    else if (status < 0)
        writeLog(LOG_ERROR, "replUtil: repl error for %s, status = %d", item.objPath.c_str(), status);
    return status;
}
