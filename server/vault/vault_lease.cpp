/*
 * Reads this host's vault folders from the catalogue, tries an exclusive flock on each without
 * waiting, cleans those it got, then makes all the locks shared. Cleaning starts only after every
 * folder has been tried. The locks last as long as the descriptors in locks_, so the object must
 * live while the server uses its vaults.
 */
#include "server/vault/vault_lease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/vault/scrub.h"
#include "server/vault/vault.h"

namespace {

// The vault folders of the resources of this host; the folders of other
// hosts belong to their servers, even when this file system shows them.
std::vector<std::string> vaultFolders(Db& db, const std::string& host) {
    std::vector<std::string> vaults;
    try {
        auto s = db.prepare("SELECT DISTINCT vault_path FROM resources WHERE location = ?");
        s.bindAll(host);
        while (s.step()) vaults.push_back(s.text(0));
    } catch (const CatalogueError& e) {
        // Folders read before the error are still returned and get their lease.
        writeLog(LOG_ERROR, "cannot list the vaults: %s", e.what());
    }
    return vaults;
}

int flockRetrying(int fd, int operation) {
    int rc;
    while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return rc;
}

}  // namespace

VaultLeases::~VaultLeases() {
    for (int fd : locks_) ::close(fd);
}

bool VaultLeases::take(const std::string& vault) {
    int fd = ::open(vault.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;  // not a vault of this host
    struct stat st {};
    // A second open of the same folder would clash with this server's own exclusive lock, then
    // wait for it forever at LOCK_SH below; device and inode expose the alias.
    if (::fstat(fd, &st) != 0 || !held_.insert({st.st_dev, st.st_ino}).second) {  // one folder, two names
        ::close(fd);
        return false;
    }
    locks_.push_back(fd);
    if (flockRetrying(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) {
        writeLog(LOG_ERROR, "cannot lock the vault %s: %s", vault.c_str(), std::strerror(errno));
        return false;
    }
    // Blocks until the exclusive holder reaches the last loop of its cleanAtStart.
    flockRetrying(fd, LOCK_SH);  // the other server's clean-up comes first
    return false;
}

void VaultLeases::cleanAtStart(Db& db, const ServerConfig& config, ScrubReport& scrubbed) {
    std::vector<std::string> sole;
    for (const std::string& vault : vaultFolders(db, config.host))
        if (take(vault)) sole.push_back(vault);
    for (const std::string& vault : sole) {
        int removed = removeAbandonedWrites(Vault(vault));
        if (removed > 0) writeLog(LOG_NOTICE, "removed %d unfinished upload(s) from %s", removed, vault.c_str());
    }
    scrubVaults(db, config, scrubbed, &sole);
    // Releases servers waiting in take(); folders already shared stay so.
    for (int fd : locks_) flockRetrying(fd, LOCK_SH);
}
