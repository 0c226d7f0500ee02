#pragma once

#include <sys/stat.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

// Local directory walking shared by the upload walk and the size count.
// Symbolic links are never followed into directories, and a directory is
// entered at most once per walk, so a link or a bind mount cannot make a walk
// loop or wander into another tree.

enum class LocalEntryKind {
    RegularFile,  // a file, or a symbolic link to one (st describes the file)
    Directory,
    LinkToDirectory,  // skipped by the walks
    DanglingLink,     // a symbolic link whose target cannot be examined
    Other,            // sockets, devices, pipes
};

struct LocalEntry {
    std::string name;
    std::string path;  // directory + "/" + name
    LocalEntryKind kind;
    struct stat st;  // of the link's target for links to regular files
};

// Directories already entered in one walk, by device and inode.
class VisitedDirs {
public:
    // True the first time a directory is seen; false when it was entered
    // already or cannot be examined.
    bool enter(const std::string& dir);

private:
    std::set<std::pair<dev_t, ino_t>> seen_;
};

// The entry names of a directory except "." and "..", sorted. A directory
// that cannot be listed logs "<caller>: opendir local dir error for %s,
// errno = %d" and gives USER_INPUT_PATH_ERR.
int listLocalDir(const char* caller, const std::string& dir, std::vector<std::string>& names);

// Examines one entry without following a link to a directory. An entry that
// cannot be examined logs "<caller>: stat error for %s, errno = %d" and gives
// USER_INPUT_PATH_ERR.
int examineLocalEntry(const char* caller, const std::string& dir, const std::string& name, LocalEntry& entry);
