/*
 * Reads a collection one level at a time and hands each entry to the steps of the calling utility.
 * The recursion belongs to the caller: its subColl step starts the next walkCollLevel, and a
 * negative status from that step ends each level above. The other helpers prepare such a descent,
 * with the child's name, its local folder and the special collection the request carries
 * meanwhile.
 */
#include "ops/coll_walk.h"

#include <memory>
#include <string>

#include "core/error_codes.h"
#include "core/log.h"
#include "ops/paths.h"
#include "ops/skipped_entry.h"

int walkCollLevel(ClientConn* conn, const std::string& coll, bool firstVisit, const CollWalkSteps& steps) {
    if (!firstVisit) {
        writeLog(LOG_NOTICE, "%s: %s was walked already, skipped", steps.caller, coll.c_str());
        noteSkippedEntry(coll, SKIPPED_WALKED_ALREADY);
        return 0;
    }
    auto level = std::make_unique<CollWalkLevel>();
    int status = rclOpenCollection(conn, coll.c_str(), 0, &level->handle);
    if (status < 0) {
        writeLog(LOG_ERROR, "%s: rclOpenCollection of %s error. status = %d", steps.caller, coll.c_str(), status);
        return status;
    }
    if (steps.skipLevel && steps.skipLevel(level->handle)) return 0;
    UtilStatus result;
    // Each read refills this one record, so a step must copy whatever it keeps beyond its own
    // call.
    CollEnt& entry = level->entry;
    while ((status = rclReadCollection(conn, &level->handle, &entry)) >= 0) {
        if (entry.objType == DATA_OBJ_T) {
            result.note(steps.dataObj(entry));
        } else if (entry.objType == COLL_OBJ_T) {
            int subStatus = steps.subColl(entry, result);
            if (subStatus < 0) return subStatus;
        }
    }
    // A listing that failed is a failure of the level, not its end.
    if (status == CAT_NO_ROWS_FOUND || (steps.acceptSpecCollMissing && status == SYS_SPEC_COLL_OBJ_NOT_EXIST))
        result.setLast(status);
    else
        result.note(status);
    return result.result(steps.acceptSpecCollMissing);
}

int subCollName(const char* caller, const char* collName, std::string& child) {
    std::unique_ptr<char[]> parentPart(new char[MAX_NAME_LEN]);
    std::unique_ptr<char[]> lastPart(new char[MAX_NAME_LEN]);
    int status = splitPathByKey(collName, parentPart.get(), lastPart.get(), '/');
    if (status < 0) {
        writeLog(LOG_ERROR, "%s:: splitPathByKey for %s error, status = %d", caller, collName, status);
        return status;
    }
    child = lastPart.get();
    return 0;
}

int makeLocalSubDir(const char* caller, const char* collName, const std::string& targDir, std::string& childDir,
                    UtilStatus& result) {
    std::string child;
    int status = subCollName(caller, collName, child);
    if (status < 0) return status;
    // The name is checked before it is joined to a local path. A refused name is noted and gives
    // 0, so its siblings are still walked.
    if (checkLocalNameFromServer(child) < 0) {
        result.note(USER_INPUT_PATH_ERR);
        return 0;
    }
    childDir = joinPath(targDir, child);
    status = mkdirR(targDir.c_str(), childDir.c_str(), LOCAL_DIR_MODE);
    if (status < 0) {
        result.note(status);
        return 0;
    }
    return 1;
}

ScopedSpecColl::ScopedSpecColl(DataObjInp* dataObjInp, const SpecColl& entrySpecColl)
    : dataObjInp_(dataObjInp), saved_(dataObjInp != nullptr ? dataObjInp->specColl : nullptr) {
    if (dataObjInp_ == nullptr) return;
    // The object owns a copy because the entry belongs to a record that the walk reads into again.
    // Nested scopes unwind in reverse order, each putting back the pointer it found.
    if (entrySpecColl.collClass != 0) specColl_ = std::make_unique<SpecColl>(entrySpecColl);
    dataObjInp_->specColl = specColl_.get();
}

ScopedSpecColl::~ScopedSpecColl() {
    if (dataObjInp_ != nullptr) dataObjInp_->specColl = saved_;
}
