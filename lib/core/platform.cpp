/*
 * Wraps POSIX file, directory and clock calls, turning a null argument into errno EINVAL before
 * the system is reached. A listing runs from localOpendir through localReaddir and localRewinddir
 * to localClosedir on one heap handle, which owns the DIR stream and the buffer of the current
 * entry.
 */
#include "core/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

struct LocalDir {
    uint32_t marker;
    DIR* dir;
    LocalDirEntry entry;
};

namespace {

constexpr uint32_t LOCAL_DIR_MARKER = 0x4e444952;  // "NDIR"

bool nullPath(const char* path) {
    if (path != nullptr) return false;
    errno = EINVAL;
    return true;
}

bool isListingHandle(const LocalDir* dir) {
    if (dir != nullptr && dir->marker == LOCAL_DIR_MARKER) return true;
    errno = EINVAL;
    return false;
}

}  // namespace

int startWinsock() { return 0; }

int cleanWinsock() { return 0; }

int localOpen(const char* path, int flags, mode_t mode) {
    if (nullPath(path)) return -1;
    return open(path, flags, mode);
}

FILE* localFopen(const char* path, const char* mode) {
    if (nullPath(path) || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return fopen(path, mode);
}

int localStat(const char* path, struct stat* st) {
    if (nullPath(path) || st == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return stat(path, st);
}

int localMkdir(const char* path, mode_t mode) {
    if (nullPath(path)) return -1;
    return mkdir(path, mode);
}

int localUnlink(const char* path) {
    if (nullPath(path)) return -1;
    return unlink(path);
}

LocalDir* localOpendir(const char* path) {
    if (nullPath(path)) return nullptr;
    struct stat st;
    // Checked ahead of opendir so that a missing path keeps stat's errno and a plain file gets
    // ENOTDIR.
    if (stat(path, &st) != 0) return nullptr;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return nullptr;
    }
    DIR* dir = opendir(path);
    if (dir == nullptr) return nullptr;
    LocalDir* handle = new LocalDir{};
    handle->marker = LOCAL_DIR_MARKER;
    handle->dir = dir;
    return handle;
}

LocalDirEntry* localReaddir(LocalDir* dir) {
    if (!isListingHandle(dir)) return nullptr;
    // readdir leaves errno alone at the end of the listing, so clearing it first lets the caller
    // tell the end from an error.
    errno = 0;
    const dirent* ent = readdir(dir->dir);
    if (ent == nullptr) return nullptr;
    // A name longer than 255 bytes is cut to fit the entry.
    snprintf(dir->entry.d_name, sizeof(dir->entry.d_name), "%s", ent->d_name);
    return &dir->entry;
}

int localRewinddir(LocalDir* dir) {
    if (!isListingHandle(dir)) return -1;
    rewinddir(dir->dir);
    return 0;
}

int localClosedir(LocalDir* dir) {
    if (!isListingHandle(dir)) return -1;
    dir->marker = 0;
    // The handle is freed even when closedir fails, so it must not be used after this call,
    // whatever the result.
    int rc = closedir(dir->dir);
    delete dir;
    return rc;
}

int localGetTimeOfDay(LocalTimeOfDay* out) {
    if (out == nullptr) {
        errno = EINVAL;
        return -1;
    }
    timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return -1;
    tm local;
    time_t now = tv.tv_sec;
    if (localtime_r(&now, &local) == nullptr) return -1;
    out->seconds = tv.tv_sec;
    out->microseconds = static_cast<int32_t>(tv.tv_usec);
    // tm_gmtoff counts seconds east of UTC, hence the sign change: 3600 for UTC+1 gives -60.
    out->minutesWest = static_cast<int32_t>(-local.tm_gmtoff / 60);
    return 0;
}
