/*
 * Works out, for each source of a transfer, the path it is to be written to, and manages the path
 * records this needs. Sources are gathered by addSrcInPath; resolveKoltTarget then finds the type
 * and state of the destination and of each source, on the local disk or by a server query, and
 * fills the target entry with the same index, creating folders where needed. Each record owns its
 * objStat, so the code clears it before overwriting a record, and clearKoltPathInp releases
 * everything at the end.
 */
#include "ops/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/api_wrappers.h"
#include "core/env.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "core/platform.h"

namespace {

// specColl is a separate allocation and has to go before the record that points to it.
void freeObjStat(KoltObjStat* objStat) {
    if (objStat == nullptr) return;
    free(objStat->specColl);
    free(objStat);
}

// UNKNOWN_FILE_T counts as local, so a local path can be classified before anyone has looked at
// the disk.
bool isLocalType(int objType) { return objType == UNKNOWN_FILE_T || objType == LOCAL_FILE_T || objType == LOCAL_DIR_T; }
bool isFileType(int objType) { return objType == DATA_OBJ_T || objType == LOCAL_FILE_T; }
bool isDirType(int objType) { return objType == COLL_OBJ_T || objType == LOCAL_DIR_T; }

// Cuts a long text without an error and turns null into an empty string. Where a cut path would
// name something else, as in addSrcInPath and mkColl, the length is checked first.
void copyBounded(char* dest, const char* src, size_t size) { snprintf(dest, size, "%s", src == nullptr ? "" : src); }

// Kind and existence of a local path.
int getLocalPathType(koltPath* path) {
    struct stat st {};
    // Every stat failure, not only a missing file, gives NOT_EXIST_ST. The type is left as the
    // caller set it.
    if (localStat(path->outPath, &st) != 0) {
        path->objState = NOT_EXIST_ST;
        return NOT_EXIST_ST;
    }
    if (S_ISDIR(st.st_mode)) {
        path->objType = LOCAL_DIR_T;
    } else {
        // Whatever is not a directory is treated as a file, devices and pipes included.
        path->objType = LOCAL_FILE_T;
        path->size = st.st_size;
    }
    path->objMode = static_cast<int>(st.st_mode);
    path->objState = EXIST_ST;
    return EXIST_ST;
}

// A state already known is returned without another lookup, so a record is normally examined once.
// The output path is taken from the input path only if nobody has set it.
int resolvePathState(ClientConn* conn, koltPath* path) {
    if (path->outPath[0] == '\0') copyBounded(path->outPath, path->inPath, MAX_NAME_LEN);
    if (path->objState != UNKNOWN_ST) return path->objState;
    if (isLocalType(path->objType)) {
        if (strcmp(path->outPath, "-") == 0) return path->objState;  // standard output
        return getLocalPathType(path);
    }
    return getPathObjType(conn, path);
}

// dir + "/" + name into out (MAX_NAME_LEN), or dir alone for an empty name.
int joinPath(char* out, const char* dir, const char* name) {
    std::string joined = dir;
    if (name[0] != '\0') {
        if (joined.empty() || joined.back() != '/') joined += '/';
        joined += name;
    }
    // The length is checked on the joined string, before anything is copied to out. For example,
    // "/z/a" and "b" give "/z/a/b", while "/" and "b" give "/b" without a doubled slash.
    if (joined.size() >= MAX_NAME_LEN) {
        writeLog(LOG_ERROR, "resolveKoltTarget: path %s/%s is too long", dir, name);
        return USER_PATH_EXCEEDS_MAX;
    }
    memcpy(out, joined.c_str(), joined.size() + 1);
    return 0;
}

// A copy of the destination as the target entry, without its objStat.
void copyDestAsTarget(koltPath* target, const koltPath* dest, int objType) {
    // Frees the target's old objStat first, as the assignment below would lose the pointer.
    clearKoltPath(target);
    *target = *dest;
    // The destination keeps the objStat. If both records held the pointer, clearKoltPathInp would
    // free it twice.
    target->objStat = nullptr;
    target->objType = objType;
}

int noTargetError(const koltPath* dest) {
    logWithStatus(LOG_ERROR, USER_FILE_DOES_NOT_EXIST, "resolveKoltTarget: target %s does not exist", dest->outPath);
    return USER_FILE_DOES_NOT_EXIST;
}

// The last element of a source that names the target under a destination
// folder; a server name that would leave a local folder is refused.
int targetElement(const koltPath* src, const koltPath* dest, char* element) {
    lastPathElement(src->inPath, element);
    // The check applies only when a server source goes to a local destination. An empty element
    // passes, because joinPath then yields the destination folder itself.
    if (element[0] != '\0' && isLocalType(dest->objType) && !isLocalType(src->objType)) {
        return checkLocalNameFromServer(element);
    }
    return 0;
}

int resolveFileTarget(const koltPathInp* pathInp, const koltPath* src, koltPath* target) {
    const koltPath* dest = pathInp->destPath;
    bool destLocal = isLocalType(dest->objType);
    int fileType = destLocal ? LOCAL_FILE_T : DATA_OBJ_T;
    // In an existing folder the file keeps its own name: source "/z/a.txt" and folder "/tmp" give
    // "/tmp/a.txt".
    if (dest->objState == EXIST_ST && isDirType(dest->objType)) {
        char element[MAX_NAME_LEN];
        int status = targetElement(src, dest, element);
        if (status < 0) return status;
        clearKoltPath(target);
        *target = koltPath{};
        target->objType = fileType;
        return joinPath(target->outPath, dest->outPath, element);
    }
    // Here the destination path is itself the target, whether it exists or not, so a single file
    // can get a new name. Several sources need an existing folder unless the destination has a
    // file type.
    if (isFileType(dest->objType) || pathInp->numSrc == 1) {
        copyDestAsTarget(target, dest, fileType);
        return 0;
    }
    return noTargetError(dest);
}

int makeTargetFolder(ClientConn* conn, const char* path, bool local, int oprType) {
    if (local) return mkLocalDir(path);
    if (oprType == KOLT_OPR_MOVE) return 0;
    return mkColl(conn, path);
}

// An existing destination folder receives the source as a subfolder, while a missing one is
// created and stands for the source itself. With source "/z/a" and destination "/z/b", the target
// is "/z/b/a" if "/z/b" exists and "/z/b" if it does not.
int resolveFolderTarget(ClientConn* conn, koltPathInp* pathInp, const koltPath* src, koltPath* target, int oprType) {
    koltPath* dest = pathInp->destPath;
    bool destLocal = isLocalType(dest->objType);
    if (isFileType(dest->objType)) {
        writeLog(LOG_ERROR, "resolveKoltTarget: input destPath %s is a datapath", dest->outPath);
        return USER_INPUT_PATH_ERR;
    }
    clearKoltPath(target);
    *target = koltPath{};
    target->objType = destLocal ? LOCAL_DIR_T : COLL_OBJ_T;
    if (dest->objState != EXIST_ST || !isDirType(dest->objType)) {
        // Refused before anything is created.
        if (pathInp->numSrc != 1) return noTargetError(dest);
        int status = makeTargetFolder(conn, dest->outPath, destLocal, oprType);
        if (status < 0) return status;
        copyBounded(target->outPath, dest->outPath, MAX_NAME_LEN);
    } else {
        char element[MAX_NAME_LEN];
        int status = targetElement(src, dest, element);
        if (status < 0) return status;
        status = joinPath(target->outPath, dest->outPath, element);
        if (status < 0) return status;
        // An empty element, as from the source ".", makes the target the destination folder, which
        // already exists, so nothing is created.
        if (element[0] != '\0') {
            status = makeTargetFolder(conn, target->outPath, destLocal, oprType);
            if (status < 0) {
                writeLog(LOG_ERROR, "resolveKoltTarget: mkColl/mkdir for %s,status=%d", target->outPath, status);
                return status;
            }
        }
    }
    target->objState = EXIST_ST;
    return 0;
}

}  // namespace

// Asks the server for the type and state of outPath. If the caller has already set a collection or
// data object type, a different kind on the server counts as not existing and the type is kept.
// Otherwise the server's type is taken over.
int getPathObjType(ClientConn* conn, koltPath* path) {
    if (path == nullptr) return USER__NULL_INPUT_ERR;
    DataObjInp inp{};
    copyBounded(inp.objPath, path->outPath, MAX_NAME_LEN);
    KoltObjStat* objStat = nullptr;
    int status = rcObjStat(conn, &inp, &objStat);
    if (status < 0) {
        freeObjStat(objStat);
        path->objState = NOT_EXIST_ST;
        // A missing object is an ordinary answer and isn't logged; other errors are logged and
        // returned.
        if (status == USER_FILE_DOES_NOT_EXIST) return NOT_EXIST_ST;
        logWithStatus(LOG_ERROR, status, "rcObjStat of %s failed", path->outPath);
        return status;
    }
    if (objStat == nullptr) {
        path->objState = NOT_EXIST_ST;
        return NOT_EXIST_ST;
    }
    if ((path->objType == COLL_OBJ_T && objStat->objType != COLL_OBJ_T) ||
        (path->objType == DATA_OBJ_T && objStat->objType != DATA_OBJ_T)) {
        path->objState = NOT_EXIST_ST;
    } else {
        path->objState = objStat->objType != UNKNOWN_OBJ_T ? EXIST_ST : NOT_EXIST_ST;
        path->objType = objStat->objType;
        // Mode, size, id and checksum are filled in for data objects only; for a collection they
        // keep their former values.
        if (objStat->objType == DATA_OBJ_T) {
            path->objMode = objStat->dataMode;
            path->size = objStat->objSize;
            copyBounded(path->dataId, objStat->dataId, NAME_LEN);
            copyBounded(path->chksum, objStat->chksum, NAME_LEN);
        }
    }
    // The path takes over the new record, even after a type mismatch, and the previous one is
    // freed so that repeated queries don't leak.
    freeObjStat(path->objStat);
    path->objStat = objStat;
    return path->objState;
}

int addSrcInPath(koltPathInp* pathInp, const char* inPath) {
    if (pathInp == nullptr || inPath == nullptr) {
        writeLog(LOG_ERROR, "addSrcInPath: NULL input");
        return USER__NULL_INPUT_ERR;
    }
    if (strlen(inPath) >= MAX_NAME_LEN) return USER_STRLEN_TOOLONG;
    int n = pathInp->numSrc;
    // The count alone tells when the arrays are full: they grow by PTR_ARRAY_MALLOC_LEN entries
    // whenever it is a multiple of that, zero included. No capacity is stored, so numSrc must
    // change only together with the arrays.
    if (n % PTR_ARRAY_MALLOC_LEN == 0) {
        size_t newCount = static_cast<size_t>(n) + PTR_ARRAY_MALLOC_LEN;
        auto* src = static_cast<koltPath*>(calloc(newCount, sizeof(koltPath)));
        auto* targ = static_cast<koltPath*>(calloc(newCount, sizeof(koltPath)));
        // If either allocation fails, both new blocks are released and the old arrays remain in
        // use.
        if (src == nullptr || targ == nullptr) {
            free(src);
            free(targ);
            return SYS_MALLOC_ERR;
        }
        if (n > 0) {
            // A plain byte copy moves the objStat pointers to the new arrays. The old blocks are
            // therefore freed below without clearKoltPath, which would free records still in use.
            memcpy(src, pathInp->srcPath, sizeof(koltPath) * n);
            memcpy(targ, pathInp->targPath, sizeof(koltPath) * n);
        }
        free(pathInp->srcPath);
        free(pathInp->targPath);
        pathInp->srcPath = src;
        pathInp->targPath = targ;
    }
    copyBounded(pathInp->srcPath[n].inPath, inPath, MAX_NAME_LEN);
    pathInp->numSrc = n + 1;
    return 0;
}

// Splits at the last key character, which goes to neither part: with '/' as the key, "/a/b" gives
// "/a" and "b". Without a key character the result is SYS_INVALID_FILE_PATH and both parts are
// empty.
int splitPathByKey(const char* srcPath, char* dir, char* file, char key) {
    if (srcPath == nullptr || dir == nullptr || file == nullptr) return USER__NULL_INPUT_ERR;
    dir[0] = '\0';
    file[0] = '\0';
    size_t len = strlen(srcPath);
    if (len >= MAX_NAME_LEN) return USER_STRLEN_TOOLONG;
    if (len == 0) return 0;
    const char* last = strrchr(srcPath, key);
    if (last == nullptr) return SYS_INVALID_FILE_PATH;
    size_t k = static_cast<size_t>(last - srcPath);
    // A key at the very start is kept as the folder, so "/b" gives "/" and "b" instead of an empty
    // folder.
    if (k == 0) {
        dir[0] = key;
        dir[1] = '\0';
    } else {
        memcpy(dir, srcPath, k);
        dir[k] = '\0';
    }
    // The count includes the terminator: for "/a/b", len is 4 and k is 2, so two bytes are copied,
    // 'b' and the zero.
    memcpy(file, last + 1, len - k);
    return 0;
}

// Backslashes count as separators, so "dir\a.txt" gives "a.txt". The inputs ".", ".." and "/" give
// an empty element, which callers read as the folder itself.
int lastPathElement(const char* inPath, char* lastElement) {
    if (lastElement == nullptr) return USER__NULL_INPUT_ERR;
    lastElement[0] = '\0';
    if (inPath == nullptr) return 0;
    std::string path = inPath;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    size_t slash = path.rfind('/');
    std::string element = slash == std::string::npos ? path : path.substr(slash + 1);
    if (element.empty()) element = path;
    size_t n = element.size();
    if (n >= 2 && (element.compare(n - 2, 2, "/.") == 0 || element.compare(n - 2, 2, "..") == 0)) {
        element.resize(n - 2);
    } else if (n >= 1 && strchr(".~^/", element[n - 1]) != nullptr) {
        element.resize(n - 1);
    }
    copyBounded(lastElement, element.c_str(), MAX_NAME_LEN);
    return 0;
}

// Stops at the first source that fails. Targets resolved before it stay filled in, and folders
// made for them are not removed.
int resolveKoltTarget(ClientConn* conn, koltEnv* env, koltPathInp* pathInp, int oprType) {
    if (pathInp == nullptr || (pathInp->numSrc > 0 && pathInp->targPath == nullptr)) {
        writeLog(LOG_ERROR, "resolveKoltTarget: NULL koltPathInp or targPath input");
        return USER__NULL_INPUT_ERR;
    }
    koltPath* dest = pathInp->destPath;
    if (dest == nullptr) {
        writeLog(LOG_ERROR, "resolveKoltTarget: NULL koltPathInp or targPath input");
        return USER__NULL_INPUT_ERR;
    }
    // The destination is resolved once, before the loop, because each target below depends on its
    // type and state.
    int status = resolvePathState(conn, dest);
    if (status < 0) return status;
    for (int i = 0; i < pathInp->numSrc; ++i) {
        koltPath* src = &pathInp->srcPath[i];
        koltPath* target = &pathInp->targPath[i];
        status = resolvePathState(conn, src);
        if (status < 0) return status;
        if (src->objState == NOT_EXIST_ST) {
            writeLog(LOG_ERROR, "resolveKoltTarget: srcPath %s does not exist", src->outPath);
            return USER_INPUT_PATH_ERR;
        }
        // Standard output has no folder structure, so only data objects can go there.
        if (isLocalType(dest->objType) && strcmp(dest->outPath, "-") == 0) {
            if (src->objType != DATA_OBJ_T) {
                writeLog(LOG_ERROR, "resolveKoltTarget: src %s is the wrong type for dest -", src->outPath);
                return USER_INPUT_PATH_ERR;
            }
            copyDestAsTarget(target, dest, LOCAL_FILE_T);
            continue;
        }
        if (isFileType(src->objType)) {
            status = resolveFileTarget(pathInp, src, target);
        } else if (isDirType(src->objType)) {
            status = resolveFolderTarget(conn, pathInp, src, target, oprType);
        } else {
            // The state only selects the message; both cases return the same error.
            if (src->objState != EXIST_ST) {
                writeLog(LOG_ERROR, "resolveKoltTarget: source %s does not exist", src->outPath);
            } else {
                writeLog(LOG_ERROR, "resolveKoltTarget: cannot handle objType %d for srcPath %s", src->objType,
                         src->outPath);
            }
            status = USER_INPUT_PATH_ERR;
        }
        if (status < 0) return status;
    }
    return 0;
}

int mkColl(ClientConn* conn, const char* collection) {
    if (collection == nullptr) return USER__NULL_INPUT_ERR;
    CollInpNew inp{};
    // Checked here because copyBounded would cut the name and a different collection would be
    // created.
    if (strlen(collection) >= MAX_NAME_LEN) return USER_STRLEN_TOOLONG;
    copyBounded(inp.collName, collection, MAX_NAME_LEN);
    int status = apiCollCreate(conn, &inp);
    // A collection that already exists counts as success, so the call can be repeated.
    return status == CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME ? 0 : status;
}

int mkLocalDir(const char* path) {
    // Creating first and examining the path only after EEXIST leaves no gap in which another
    // process could make the folder and cause a failure.
    if (localMkdir(path, LOCAL_DIR_MODE) == 0) return 0;
    // Saved now, since the stat call below can change errno.
    int err = errno;
    struct stat st {};
    if (err == EEXIST && localStat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return UNIX_FILE_MKDIR_ERR - err;
}

// Releases only what the record owns; the record itself and its other fields remain.
void clearKoltPath(koltPath* path) {
    if (path == nullptr) return;
    freeObjStat(path->objStat);
    path->objStat = nullptr;
}

void clearKoltPathInp(koltPathInp* pathInp) {
    if (pathInp == nullptr) return;
    // The entries are cleared before their arrays are freed, while their objStat pointers can
    // still be reached. The destination record is cleared but not freed, so it stays with the
    // caller.
    for (int i = 0; i < pathInp->numSrc; ++i) {
        if (pathInp->srcPath != nullptr) clearKoltPath(&pathInp->srcPath[i]);
        if (pathInp->targPath != nullptr) clearKoltPath(&pathInp->targPath[i]);
    }
    free(pathInp->srcPath);
    free(pathInp->targPath);
    clearKoltPath(pathInp->destPath);
    *pathInp = koltPathInp{};
}

// Accepts only a name that stays a single element of its folder. A slash or ".." would lead
// elsewhere, an empty name or "." would mean the folder itself, and an embedded zero byte would
// cut the name short in C calls.
int checkLocalNameFromServer(std::string_view name) {
    bool unsafe = name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
                  name.find('\0') != std::string_view::npos;
    if (!unsafe) return 0;
    // The logged name ends at the first zero byte; without one, find returns npos and the whole
    // name is shown.
    std::string shown(name.substr(0, name.find('\0')));
    writeLog(LOG_ERROR, "refusing server name \"%s\" as a local file name", shown.c_str());
    return USER_INPUT_PATH_ERR;
}
