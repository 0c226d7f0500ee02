#include "ops/put_util.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/login.h"
#include "core/platform.h"
#include "core/side_thread.h"
#include "ops/bulk_put.h"
#include "ops/prog_stat.h"
#include "ops/query.h"
#include "ops/skipped_entry.h"
#include "ops/transfer.h"
#include "ops/util_common.h"
#include "ops/util_local_dir.h"

namespace {

// Both "t" and "tar" become "tar file"; other text passes through unchanged. The result is a
// literal or points into args, so it is not to be freed.
const char* putDataType(const koltArgs* args) {
    if (!args->dataTypeFlag || !args->dataTypeText) return "generic";
    if (std::strcmp(args->dataTypeText, "t") == 0 || std::strcmp(args->dataTypeText, "tar") == 0) return "tar file";
    return args->dataTypeText;
}

// The createMode of a local file given as a source: the mode the path
// record carries, else the file's own.
int localFileMode(const koltPath& src) {
    if (src.objMode != 0) return src.objMode;
    struct stat st;
    // st_mode carries the file type bits too: a regular file with permissions 0644 gives 0100644.
    // If the file cannot be examined the mode is 0, and the put still goes ahead.
    return localStat(src.outPath, &st) == 0 ? static_cast<int>(st.st_mode) : 0;
}

int uploadDirEntry(ClientConn* conn, const LocalEntry& entry, const std::string& target, VisitedDirs& visited,
                   ItemWalk& walk);

int uploadDirLevel(ClientConn* conn, const std::string& srcDir, const std::string& targColl, VisitedDirs& visited,
                   ItemWalk& walk) {
    const char* caller = "putDirUtil";
    std::vector<std::string> names;
    int status = listLocalDir(caller, srcDir, names);
    if (status < 0) return status;
    UtilStatus result;
    for (const std::string& name : names) {
        if (walk.stopped()) break;
        LocalEntry entry;
        status = examineLocalEntry(caller, srcDir, name, entry);
        if (status < 0) return status;
        status = uploadDirEntry(conn, entry, joinPath(targColl, name), visited, walk);
        if (status < 0) writeLog(LOG_ERROR, "putDirUtil: put %s failed. status = %d", entry.path.c_str(), status);
        result.note(status);
    }
    return result.result();
}

int uploadDirEntry(ClientConn* conn, const LocalEntry& entry, const std::string& target, VisitedDirs& visited,
                   ItemWalk& walk) {
    switch (entry.kind) {
        case LocalEntryKind::RegularFile: {
            TransferItem item;
            item.localPath = entry.path;
            item.objPath = target;
            item.size = entry.st.st_size;
            item.mode = static_cast<int>(entry.st.st_mode);
            item.inTree = true;
            return walk.hand(item);
        }
        case LocalEntryKind::Directory: {
            if (!visited.enter(entry.path)) {
                writeLog(LOG_NOTICE, "putDirUtil: %s was walked already, skipped", entry.path.c_str());
                noteSkippedEntry(entry.path, SKIPPED_WALKED_ALREADY);
                return 0;
            }
            int status = mkColl(conn, target.c_str());
            if (status < 0) writeLog(LOG_ERROR, "putDirUtil: mkColl error for %s", target.c_str());
            return uploadDirLevel(conn, entry.path, target, visited, walk);
        }
        case LocalEntryKind::LinkToDirectory:
            writeLog(LOG_NOTICE, "putDirUtil: symbolic link %s to a directory is not followed", entry.path.c_str());
            noteSkippedEntry(entry.path, SKIPPED_LINK_TO_DIRECTORY);
            return 0;
        case LocalEntryKind::DanglingLink:
        case LocalEntryKind::Other: break;
    }
    writeLog(LOG_ERROR, "putDirUtil: unknown local path type %d for %s", static_cast<int>(entry.st.st_mode & S_IFMT),
             entry.path.c_str());
    return USER_INPUT_PATH_ERR;
}

// The MD5 the server registered for an object.
int registeredChecksum(ClientConn* conn, const char* objPath, std::string& chksum) {
    DataObjInp inp{};
    if (!rstrcpy(inp.objPath, objPath, MAX_NAME_LEN)) return USER_STRLEN_TOOLONG;
    KoltObjStat* stat = nullptr;
    int status = rcObjStat(conn, &inp, &stat);
    // strnlen keeps the read inside the field even if no NUL ends it. When the request fails or
    // brings no record, chksum stays as the caller passed it.
    if (status >= 0 && stat != nullptr) chksum.assign(stat->chksum, strnlen(stat->chksum, NAME_LEN));
    // specColl is a separate allocation reached through stat, so it goes first. Both are freed
    // whether or not the request succeeded.
    if (stat != nullptr) std::free(stat->specColl);
    std::free(stat);
    return status < 0 ? status : 0;
}

// A file that does not travel inline is hashed on a second thread while it
// is sent, instead of being read once for the MD5 and once more for the
// put: the keyword goes without a value, so the server registers the MD5
// of the bytes it stored, and that must be the MD5 of the local file.
int putHashingWhileSending(ClientConn* conn, const char* srcPath, const char* targPath, const char* chksumKeyWord,
                           DataObjInp* dataObjInp) {
    char localChksum[NAME_LEN] = "";
    SideThread hasher;
    // The thread writes into localChksum on this stack frame, so the buffer may not be read, nor
    // the function left, before finish.
    hasher.start([&] { return static_cast<long long>(chksumLocFile(srcPath, localChksum)); });
    setKeyValue(&dataObjInp->condInput, chksumKeyWord, "");
    int status = rcDataObjPut(conn, dataObjInp, srcPath);
    // Waits for the hash before looking at either status, so even a failed put returns only after
    // the thread is done with localChksum. If both failed, the put's status is the one returned.
    int hashed = static_cast<int>(hasher.finish());
    if (status < 0) return status;
    if (hashed < 0) {
        writeLog(LOG_ERROR, "putFileUtil: rcChksumLocFile error for %s, status = %d", srcPath, hashed);
        return hashed;
    }
    std::string stored;
    int statStatus = registeredChecksum(conn, targPath, stored);
    if (statStatus < 0) return statStatus;
    // The comparison comes after the object is stored, so a mismatch is reported but nothing is
    // removed here. An object without a registered checksum also counts as a mismatch against a
    // computed one.
    if (stored != localChksum) {
        writeLog(LOG_ERROR, "putFileUtil: chksum mismatch error for %s, status = %d", srcPath, USER_CHKSUM_MISMATCH);
        return USER_CHKSUM_MISMATCH;
    }
    return status;
}

}  // namespace

const char* putChecksumKeyWord(const koltArgs* args) {
    if (args && args->regChksumFlag) return REG_CHKSUM_KW;
    if (args && args->verifyChksumFlag) return VERIFY_CHKSUM_KW;
    return nullptr;
}

int initCondForPut(ClientConn* conn, koltEnv* env, koltArgs* args, DataObjInp* dataObjInp) {
    if (!dataObjInp) {
        writeLog(LOG_ERROR, "initCondForPut: NULL dataObjOprInp input");
        return USER__NULL_INPUT_ERR;
    }
    dataObjInp->oprType = PUT_OPR;
    dataObjInp->numThreads = -1;
    dataObjInp->openFlags = PUT_OPEN_FLAGS;
    if (!args) return 0;
    KeyValPair* condInput = &dataObjInp->condInput;
    if (args->allFlag) setKeyValue(condInput, ALL_KW, "");
    setKeyValue(condInput, DATA_TYPE_KW, putDataType(args));
    if (args->forceFlag) setKeyValue(condInput, FORCE_FLAG_KW, "");
    int status = 0;
    if (args->filePathFlag) {
        status = setOptionKeyword(condInput, FILE_PATH_KW, args->filePathText,
                                  "initCondForPut: NULL physicalPathString error");
        if (status < 0) return status;
    }
    if (args->destRescFlag) {
        status = setOptionKeyword(condInput, DEST_RESC_NAME_KW, args->destRescText,
                                  "initCondForPut: NULL resourceString error");
        if (status < 0) return status;
    } else if (env && env->nimboDefResource[0] != '\0') {
        setKeyValue(condInput, DEF_RESC_NAME_KW, env->nimboDefResource);
    }
    if (args->replNumFlag) {
        status =
            setOptionKeyword(condInput, REPL_NUM_KW, args->replNumText, "initCondForPut: NULL replNumString error");
        if (status < 0) return status;
    }
    if (args->rbudpFlag) writeLog(LOG_NOTICE, "initCondForPut: RBUDP_TRANSFER (-d) not supported");
    return 0;
}

int putFileUtil(ClientConn* conn, const char* srcPath, const char* targPath, nimboLong srcSize, int srcMode,
                koltArgs* args, DataObjInp* dataObjInp) {
    if (!srcPath || !targPath || !dataObjInp) {
        writeLog(LOG_ERROR, "putFileUtil: NULL srcPath or targPath input");
        return USER__NULL_INPUT_ERR;
    }
    progressFileStart(conn, srcPath, srcSize);
    const char* chksumKeyWord = putChecksumKeyWord(args);
    const bool travelsInline = srcSize >= 0 && srcSize < MAX_INLINE_TRANSFER_SIZE;
    if (chksumKeyWord && travelsInline) {
        int status = rcChksumLocFile(srcPath, chksumKeyWord, &dataObjInp->condInput);
        if (status < 0) {
            writeLog(LOG_ERROR, "putFileUtil: rcChksumLocFile error for %s, status = %d", srcPath, status);
            return status;
        }
    }
    if (std::strlen(targPath) > static_cast<size_t>(MAX_PUT_PATH_CHARS)) {
        writeLog(LOG_ERROR, "putFileUtil: target path %s is too long, status = %d", targPath, USER_PATH_EXCEEDS_MAX);
        return USER_PATH_EXCEEDS_MAX;
    }
    rstrcpy(dataObjInp->objPath, targPath, MAX_NAME_LEN);
    dataObjInp->dataSize = srcSize;
    dataObjInp->createMode = srcMode;
    int status = chksumKeyWord && !travelsInline
                     ? putHashingWhileSending(conn, srcPath, targPath, chksumKeyWord, dataObjInp)
                     : rcDataObjPut(conn, dataObjInp, srcPath);
    if (status >= 0) progressFileEnd(conn, srcSize);
    return status;
}

int putDirUtil(ClientConn* conn, const char* srcDir, const char* targColl, koltEnv* env, koltArgs* args,
               DataObjInp* dataObjInp) {
    if (!srcDir || !targColl || !args || !dataObjInp) {
        writeLog(LOG_ERROR, "putDirUtil: NULL srcDir or targColl input");
        return USER__NULL_INPUT_ERR;
    }
    if (!args->recurseFlag) {
        writeLog(LOG_ERROR, "putDirUtil: -r option must be used for putting %s directory", srcDir);
        return USER_INPUT_OPTION_ERR;
    }
    auto single = [&](const TransferItem& item) {
        return putFileUtil(conn, item.localPath.c_str(), item.objPath.c_str(), item.size, item.mode, args, dataObjInp);
    };
    if (!serverTakesBulkPut(conn)) {
        ItemWalk walk([&](const TransferItem& item) -> std::optional<int> { return single(item); });
        return walkUploadDir(conn, srcDir, targColl, walk);
    }
    // The files' statuses come once their batch is sent.
    UtilStatus batched;
    BulkPut bulk(conn, *dataObjInp, putChecksumKeyWord(args), single, [&](const TransferItem& item, int status) {
        if (status < 0) writeLog(LOG_ERROR, "putDirUtil: put %s failed. status = %d", item.localPath.c_str(), status);
        batched.note(status);
    });
    ItemWalk walk([&](const TransferItem& item) -> std::optional<int> {
        bulk.add(item);
        return 0;
    });
    int status = walkUploadDir(conn, srcDir, targColl, walk);
    bulk.flush();
    return batched.savedFailure() < 0 ? batched.savedFailure() : status;
}

int walkUploadDir(ClientConn* conn, const std::string& srcDir, const std::string& targColl, ItemWalk& walk) {
    VisitedDirs visited;
    visited.enter(srcDir);
    return uploadDirLevel(conn, srcDir, targColl, visited, walk);
}

int redirectConnForPut(ClientConn*& conn, koltEnv* env, const char* targColl, int reconnFlag) {
    if (!conn || !env || !targColl) return USER__NULL_INPUT_ERR;
    DataObjInp probe{};
    if (!rstrcpy(probe.objPath, targColl, MAX_NAME_LEN)) return USER_STRLEN_TOOLONG;
    char* host = nullptr;
    int status = apiGetHostForPut(conn, &probe, &host);
    if (status < 0) {
        writeLog(LOG_NOTICE, "redirectConnForPut: apiGetHostForPut error for %s, status = %d", targColl, status);
        std::free(host);
        return status;
    }
    const std::string target = host ? host : "";
    std::free(host);
    if (target.empty() || target == THIS_ADDRESS) return 0;

    RErrMsg errMsg{};
    ClientConn* newConn =
        openConnection(target.c_str(), env->nimboPort, env->nimboUserName, env->nimboZone, reconnFlag, &errMsg);
    if (!newConn) {
        writeLog(LOG_ERROR, "redirectConnForPut: cannot connect to %s, status = %d", target.c_str(), errMsg.status);
        return errMsg.status < 0 ? errMsg.status : USER_SOCK_CONNECT_ERR;
    }
    status = loginFromStore(newConn);
    if (status < 0) {
        writeLog(LOG_ERROR, "redirectConnForPut: login to %s failed, status = %d", target.c_str(), status);
        closeConnection(newConn);
        return status;
    }
    newConn->progressState = conn->progressState;
    closeConnection(conn);
    conn = newConn;
    return 0;
}

// conn is a reference because a bulk put may replace it; the caller must go on with the pointer it
// holds afterwards.
int putUtil(ClientConn*& conn, koltEnv* env, koltArgs* args, koltPathInp* pathInp) {
    if (!pathInp || !args) return USER__NULL_INPUT_ERR;
    DataObjInp dataObjInp{};
    // Tied to condInput before any keyword is set, so that every return below releases them.
    ScopedKeyVals cleanup{&dataObjInp.condInput};
    int status = initCondForPut(conn, env, args, &dataObjInp);
    if (status < 0) return status;
    status = resolveKoltTarget(conn, env, pathInp, KOLT_OPR_PUT_GET_COPY);
    if (status < 0) {
        writeLog(LOG_ERROR, "putUtil: resolveKoltTarget error, status = %d", status);
        return status;
    }
    // Runs after the targets are resolved and before the first put, so the totals are complete
    // when the first file starts.
    initProgressForSources(conn, pathInp);

    UtilStatus result;
    for (int i = 0; i < pathInp->numSrc; i++) {
        const koltPath& src = pathInp->srcPath[i];
        const koltPath& targ = pathInp->targPath[i];
        // The type of the target, not of the source, chooses between a file put and a directory
        // put.
        if (targ.objType == DATA_OBJ_T) {
            status = putFileUtil(conn, src.outPath, targ.outPath, src.size, localFileMode(src), args, &dataObjInp);
        } else if (targ.objType == COLL_OBJ_T) {
            // The status is ignored on purpose: if the redirect fails, conn is unchanged and the
            // put uses it. If it succeeds, later sources use the new connection too.
            if (args->bulkFlag && !args->forceFlag) redirectConnForPut(conn, env, targ.outPath, 0);
            status = putDirUtil(conn, src.outPath, targ.outPath, env, args, &dataObjInp);
        } else {
            writeLog(LOG_ERROR, "putUtil: invalid put dest objType %d for %s", targ.objType, targ.outPath);
            // A target of another type ends the call at once, so the remaining sources are not
            // tried, unlike after a failed put.
            return USER_INPUT_PATH_ERR;
        }
        if (status < 0) writeLog(LOG_ERROR, "putUtil: put error for %s, status = %d", src.outPath, status);
        result.note(status);
    }
    return result.result();
}
