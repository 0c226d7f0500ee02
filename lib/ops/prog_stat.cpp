#include "ops/prog_stat.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "core/log.h"
#include "ops/coll_reader.h"
#include "ops/coll_walk.h"
#include "ops/paths.h"
#include "ops/transfer.h"
#include "ops/util_local_dir.h"

namespace {

// A file counts even when its size adds nothing: sizes 100, 0 and -1 give filesTotal 3 and
// bytesTotal 100, so a negative size cannot lower the sum.
void addFile(ProgressState* progressState, nimboLong size) {
    progressState->filesTotal++;
    if (size > 0) progressState->bytesTotal += size;
}

// Walks depth first and stops at the first error; what was added up to then stays in the totals.
// The caller has already entered dir in visited, since only subdirectories are entered here.
int countDir(const std::string& dir, ProgressState* progressState, VisitedDirs& visited) {
    const char* caller = "getDirSizeForProgStat";
    std::vector<std::string> names;
    int status = listLocalDir(caller, dir, names);
    if (status < 0) return status;
    for (const std::string& name : names) {
        LocalEntry entry;
        status = examineLocalEntry(caller, dir, name, entry);
        if (status < 0) return status;
        if (entry.kind == LocalEntryKind::RegularFile) {
            addFile(progressState, entry.st.st_size);
        } else if (entry.kind == LocalEntryKind::Directory && visited.enter(entry.path)) {
            status = countDir(entry.path, progressState, visited);
            if (status < 0) return status;
        }
    }
    return 0;
}

int countColl(ClientConn* conn, const std::string& coll, ProgressState* progressState, std::set<std::string>& visited) {
    if (!visited.insert(coll).second) return 0;
    auto level = std::make_unique<CollWalkLevel>();
    int status = rclOpenCollection(conn, coll.c_str(), RECUR_QUERY_FG, &level->handle);
    if (status < 0) {
        writeLog(LOG_ERROR, "getCollSizeForProgStat: rclOpenCollection of %s error. status = %d", coll.c_str(), status);
        return status;
    }
    // The recursive listing does not enter special collections.
    std::vector<std::string> specialColls;
    CollEnt& entry = level->entry;
    while ((status = rclReadCollection(conn, &level->handle, &entry)) >= 0) {
        if (entry.objType == DATA_OBJ_T) {
            addFile(progressState, entry.dataSize);
        } else if (entry.objType == COLL_OBJ_T && entry.specColl.collClass != NO_SPEC_COLL && entry.collName &&
                   coll != entry.collName) {
            specialColls.emplace_back(entry.collName);
        }
    }
    level.reset();
    if (status != CAT_NO_ROWS_FOUND) return status;
    for (const std::string& special : specialColls) {
        status = countColl(conn, special, progressState, visited);
        if (status < 0) return status;
    }
    return 0;
}

}  // namespace

int getCollSizeForProgStat(ClientConn* conn, const char* srcColl, ProgressState* progressState) {
    if (!conn || !srcColl || !progressState) return USER__NULL_INPUT_ERR;
    std::set<std::string> visited;
    return countColl(conn, srcColl, progressState, visited);
}

int getDirSizeForProgStat(const char* srcDir, ProgressState* progressState) {
    if (!srcDir || !progressState) return USER__NULL_INPUT_ERR;
    VisitedDirs visited;
    visited.enter(srcDir);
    return countDir(srcDir, progressState, visited);
}

int initProgressForSources(ClientConn* conn, koltPathInp* pathInp) {
    if (!getProgressHook() || !conn || !pathInp) return 0;
    ProgressState* progressState = &conn->progressState;
    std::memset(progressState, 0, sizeof(*progressState));
    for (int i = 0; i < pathInp->numSrc; i++) {
        const koltPath& src = pathInp->srcPath[i];
        int status = 0;
        if (src.objType == DATA_OBJ_T || src.objType == LOCAL_FILE_T) {
            addFile(progressState, src.size);
        } else if (src.objType == LOCAL_DIR_T) {
            status = getDirSizeForProgStat(src.outPath, progressState);
        } else if (src.objType == COLL_OBJ_T) {
            status = getCollSizeForProgStat(conn, src.outPath, progressState);
        }
        // A count that fails only makes the totals smaller; the transfer
        // itself reports the real problem.
        if (status < 0)
            writeLog(LOG_NOTICE, "initProgressForSources: size count of %s failed, status = %d", src.outPath, status);
    }
    return 0;
}

void progressFileStart(ClientConn* conn, const char* srcPath, nimboLong size) {
    ProgressHook hook = getProgressHook();
    if (!hook || !conn) return;
    ProgressState* progressState = &conn->progressState;
    std::snprintf(progressState->currentFile, sizeof(progressState->currentFile), "%s", srcPath ? srcPath : "");
    progressState->currentSize = size;
    // The portal stream loop adds each run's length to currentDone, so it has to restart from zero
    // for each file.
    progressState->currentDone = 0;
    progressState->phase = 0;
    hook(progressState);
}

void progressFileEnd(ClientConn* conn, nimboLong size) {
    if (!getProgressHook() || !conn) return;
    conn->progressState.filesDone++;
    if (size > 0) conn->progressState.bytesDone += size;
}
