#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

// Socket library start-up and shutdown. POSIX sockets need neither, so both
// return 0; -2001 would report a failure.
int startWinsock();
int cleanWinsock();

// Local file calls. POSIX paths are passed to the system unchanged (there are
// no drive letters to strip and no separators to swap). A null path fails with
// errno EINVAL. Results and errno are those of the underlying call.
int localOpen(const char* path, int flags, mode_t mode = 0666);
FILE* localFopen(const char* path, const char* mode);
int localStat(const char* path, struct stat* st);
int localMkdir(const char* path, mode_t mode);
int localUnlink(const char* path);

// Directory listing. Handles carry a marker word, so a pointer that is not an
// open listing handle is refused with errno EINVAL instead of being used.
struct LocalDir;

struct LocalDirEntry {
    char d_name[256];
};

// Null with errno ENOENT (2) when the path does not exist, ENOTDIR (20) when it
// is not a directory, EINVAL (22) for a null path.
LocalDir* localOpendir(const char* path);
// Next entry ("." and ".." included), or null at the end (errno 0) or for a
// foreign handle (errno EINVAL). The entry stays valid until the next call.
LocalDirEntry* localReaddir(LocalDir* dir);
int localRewinddir(LocalDir* dir);
int localClosedir(LocalDir* dir);

// Wall-clock time since 1970 with the local time zone's offset from UTC in
// minutes, positive west of Greenwich.
struct LocalTimeOfDay {
    int64_t seconds;
    int32_t microseconds;
    int32_t minutesWest;
};

int localGetTimeOfDay(LocalTimeOfDay* out);
