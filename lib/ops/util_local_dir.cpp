/*
 * Lists local directories and classifies their entries, so that a walk can decide what to process,
 * skip or enter. The sorted names from listLocalDir go one by one to examineLocalEntry, and
 * VisitedDirs tells whether a directory found this way is new to the walk. Listing and examining
 * failures are logged under the caller's name.
 */
#include "ops/util_local_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/platform.h"

bool VisitedDirs::enter(const std::string& dir) {
    struct stat st;
    if (localStat(dir.c_str(), &st) != 0) return false;
    // Device and inode identify a directory whatever path led to it; emplace reports false when
    // the pair is already in the set.
    return seen_.emplace(st.st_dev, st.st_ino).second;
}

int listLocalDir(const char* caller, const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    LocalDir* handle = localOpendir(dir.c_str());
    if (!handle) {
        writeLog(LOG_ERROR, "%s: opendir local dir error for %s, errno = %d\n", caller, dir.c_str(), errno);
        return USER_INPUT_PATH_ERR;
    }
    while (LocalDirEntry* ent = localReaddir(handle)) {
        if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
        names.emplace_back(ent->d_name);
    }
    localClosedir(handle);
    // Directory reads promise no order, so sorting makes walks repeatable.
    std::sort(names.begin(), names.end());
    return 0;
}

int examineLocalEntry(const char* caller, const std::string& dir, const std::string& name, LocalEntry& entry) {
    entry.name = name;
    entry.path = dir + "/" + name;
    // lstat describes a link itself; a call that follows links would hide that the entry is one.
    if (lstat(entry.path.c_str(), &entry.st) != 0) {
        writeLog(LOG_ERROR, "%s: stat error for %s, errno = %d\n", caller, entry.path.c_str(), errno);
        return USER_INPUT_PATH_ERR;
    }
    if (S_ISLNK(entry.st.st_mode)) {
        struct stat target;
        if (localStat(entry.path.c_str(), &target) != 0) {
            entry.kind = LocalEntryKind::DanglingLink;
        } else if (S_ISDIR(target.st_mode)) {
            entry.kind = LocalEntryKind::LinkToDirectory;
        } else if (S_ISREG(target.st_mode)) {
            entry.kind = LocalEntryKind::RegularFile;
            // Replaces the link's own data, so that st_size is the size of the file and not the
            // length of the link text.
            entry.st = target;
        } else {
            entry.kind = LocalEntryKind::Other;
        }
        return 0;
    }
    if (S_ISREG(entry.st.st_mode)) {
        entry.kind = LocalEntryKind::RegularFile;
    } else if (S_ISDIR(entry.st.st_mode)) {
        entry.kind = LocalEntryKind::Directory;
    } else {
        entry.kind = LocalEntryKind::Other;
    }
    return 0;
}
