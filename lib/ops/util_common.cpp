/*
 * Helpers for creating missing directory levels, locally or on the server, and for tracking
 * statuses over many items. mkdirR and mkCollR share one scheme: existingPrefixLen walks up from
 * the destination to a level that exists, then createLevels works downwards from there, with the
 * existence test and the create step passed in. UtilStatus keeps the last failure apart from the
 * last status, so that a later success does not hide an earlier failure.
 */
#include "ops/util_common.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/log.h"
#include "core/platform.h"
#include "ops/paths.h"
#include "ops/query.h"

namespace {

bool isLocalDir(const std::string& path) {
    struct stat st;
    return localStat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isCollection(ClientConn* conn, const std::string& path) {
    koltPath probe{};
    probe.objType = COLL_OBJ_T;
    // A path too long for the probe counts as missing.
    if (!rstrcpy(probe.outPath, path.c_str(), MAX_NAME_LEN)) return false;
    int state = getPathObjType(conn, &probe);
    clearKoltPath(&probe);
    return state == EXIST_ST;
}

// Shortest prefix of destPath, not shorter than startPath, from which every
// later level is missing (the existing part is left alone).
template <typename Exists>
size_t existingPrefixLen(const std::string& startPath, const std::string& destPath, Exists exists) {
    std::string probe = destPath;
    // With start "/a" and destination "/a/b/c", where only "/a/b" exists, one cut gives "/a/b" and
    // length 4. The start itself is not tested once the probe is as short as it.
    while (probe.size() > startPath.size() && !exists(probe)) {
        size_t slash = probe.rfind('/');
        // No parent is left to test, so length 0 makes createLevels begin at the first level.
        if (slash == std::string::npos || slash == 0) {
            probe.clear();
            break;
        }
        probe.resize(slash);
    }
    return probe.size();
}

// Calls create for every level of destPath after the first prefixLen
// characters, shortest first; stops at the first failure.
template <typename Create>
int createLevels(const std::string& destPath, size_t prefixLen, Create create) {
    size_t pos = prefixLen;
    while (pos < destPath.size()) {
        size_t next = destPath.find('/', pos + 1);
        if (next == std::string::npos) next = destPath.size();
        // Skips the empty level of a doubled or trailing slash: in "/a//b" from position 2, next
        // is 3 and nothing is created. The second test keeps a one-letter first level of a
        // relative path, such as "a" in "a/b".
        if (next > pos + 1 || destPath[pos] != '/') {
            int status = create(destPath.substr(0, next));
            if (status < 0) return status;
        }
        pos = next;
    }
    return 0;
}

}  // namespace

int setOptionKeyword(KeyValPair* condInput, const char* keyWord, const char* text, const char* nullMessage) {
    if (!text) {
        writeLog(LOG_ERROR, "%s", nullMessage);
        return USER__NULL_INPUT_ERR;
    }
    return setKeyValue(condInput, keyWord, text);
}

int mkdirR(const char* startDir, const char* destDir, int mode) {
    if (!startDir || !destDir) return USER__NULL_INPUT_ERR;
    const std::string start = startDir;
    const std::string dest = destDir;
    size_t prefixLen = existingPrefixLen(start, dest, isLocalDir);
    return createLevels(dest, prefixLen, [mode](const std::string& level) {
        if (localMkdir(level.c_str(), static_cast<mode_t>(mode)) == 0) return 0;
        // Saved at once, because the isLocalDir call below can change errno.
        int err = errno;
        // The level may have appeared since the prefix was probed; a plain file of that name is
        // still an error.
        if (err == EEXIST && isLocalDir(level)) return 0;
        int status = UNIX_FILE_MKDIR_ERR - err;
        writeLog(LOG_NOTICE, "mkdirR: mkdir failed for %s, status =%d", level.c_str(), status);
        return status;
    });
}

int mkCollR(ClientConn* conn, const char* startColl, const char* destColl) {
    if (!conn || !startColl || !destColl) return USER__NULL_INPUT_ERR;
    const std::string start = startColl;
    const std::string dest = destColl;
    size_t prefixLen =
        existingPrefixLen(start, dest, [conn](const std::string& path) { return isCollection(conn, path); });
    return createLevels(dest, prefixLen, [conn](const std::string& level) {
        int status = mkColl(conn, level.c_str());
        if (status < 0) writeLog(LOG_NOTICE, "mkCollR: mkdir failed for %s, status =%d", level.c_str(), status);
        return status;
    });
}

int UtilStatus::note(int status) {
    lastStatus_ = status;
    if (status < 0) savedStatus_ = status;
    return status;
}

int UtilStatus::result(bool acceptSpecCollMissing) const {
    // Noted statuses -5 and then 0 give -5. A negative code passed to note is returned here, so
    // the exceptions below apply only to one that came through setLast.
    if (savedStatus_ < 0) return savedStatus_;
    if (lastStatus_ == CAT_NO_ROWS_FOUND) return 0;
    if (acceptSpecCollMissing && lastStatus_ == SYS_SPEC_COLL_OBJ_NOT_EXIST) return 0;
    return lastStatus_;
}

// A source whose type is already known passes without a lookup. Otherwise objState, filled by the
// lookup, decides, and the failure is remembered without changing the last status.
bool lookUpSourceType(ClientConn* conn, const char* caller, koltPath& src, UtilStatus& result) {
    if (src.objType != UNKNOWN_OBJ_T) return true;
    getPathObjType(conn, &src);
    if (src.objState != NOT_EXIST_ST) return true;
    writeLog(LOG_ERROR, "%s: srcPath %s does not exist", caller, src.outPath);
    result.remember(USER_INPUT_PATH_ERR);
    return false;
}

// Only the contents are cleared; the lists belong to the caller and must outlive this object.
ScopedKeyVals::~ScopedKeyVals() {
    for (KeyValPair* list : lists_) clearKeyVal(list);
}
