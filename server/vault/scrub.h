#pragma once

#include <string>
#include <vector>

class Db;
struct ServerConfig;

// Start-up check of the storage vaults against the catalogue. A server that
// stopped abruptly can leave files no catalogue row names: the new file of a
// put whose registration did not commit, or the old file of an object
// removed or overwritten just before. Such files are unreachable; the scrub
// removes them.
//
// Only regular files in the places the server writes to are candidates:
// below the zone's folder and the displaced folder of each vault.
// Directories of mounted collections are never touched. Files are matched to
// rows by device and inode, so a path spelt differently in the catalogue
// still protects its file. Must run before any session can write.
struct ScrubReport {
    std::vector<std::string> removed;  // full paths
    std::vector<std::string> failed;   // "path: reason"
};

// 0, or a negative status when the catalogue could not be read (then nothing
// is removed).
// vaults, when given, are the only vault folders to walk.
int scrubVaults(Db& db, const ServerConfig& config, ScrubReport& report,
                const std::vector<std::string>* vaults = nullptr);
