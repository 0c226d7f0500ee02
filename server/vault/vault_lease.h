#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

class Db;
struct ServerConfig;
struct ScrubReport;

// Every server that uses a vault folder of this host holds a lock on the
// folder for as long as it runs. A server that starts alone on a vault
// takes it exclusively and may clean up after an abrupt stop (unfinished
// uploads, files no row names); one that finds the vault in use leaves it
// alone, since the files of the other server's transfers are in flight.
// Only the vaults of resources of this host (their host is the server's
// "host") are touched; the others are neither cleaned nor created.
class VaultLeases {
public:
    VaultLeases() = default;
    ~VaultLeases();
    VaultLeases(const VaultLeases&) = delete;
    VaultLeases& operator=(const VaultLeases&) = delete;

    // Takes a lease on each vault folder of the catalogue, cleans those this
    // server holds alone, then shares them all.
    void cleanAtStart(Db& db, const ServerConfig& config, ScrubReport& scrubbed);

private:
    // True when this server is the vault's only user; waits while another
    // server that holds it alone cleans it.
    bool take(const std::string& vault);

    std::vector<int> locks_;
    std::set<std::pair<dev_t, ino_t>> held_;
};
