/*
 * Deletes files in the vaults that no data_objects row points to. scrubVaults first reads the
 * catalogue into a CatalogueView, and only if that succeeds does a Scrubber walk each vault and
 * unlink the unregistered files it finds. The view is a snapshot, so a file registered after the
 * read would look like a stray; this is why no session may write meanwhile. A file that cannot be
 * removed is listed in the report and does not change the returned status.
 */
#include "server/vault/scrub.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include "core/error_codes.h"
#include "core/log.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/vault/vault.h"

namespace fs = std::filesystem;

namespace {

using FileId = std::pair<dev_t, ino_t>;

struct CatalogueView {
    std::set<FileId> registered;      // files some replica row names
    std::vector<std::string> vaults;  // vault folders of the resources
    std::vector<fs::path> mounted;    // directories of mounted collections, canonical
};

void readCatalogue(Db& db, CatalogueView& view) {
    auto files = db.prepare("SELECT data_path FROM data_objects");
    while (files.step()) {
        // stat follows links, so a row whose path goes through a link protects the real file. A
        // row whose file is missing adds nothing.
        struct stat st {};
        if (::stat(files.text(0).c_str(), &st) == 0) view.registered.insert({st.st_dev, st.st_ino});
    }
    auto vaults = db.prepare("SELECT vault_path FROM resources");
    while (vaults.step()) view.vaults.push_back(vaults.text(0));
    auto mounts = db.prepare("SELECT info1 FROM collections WHERE coll_type = 'mountPoint'");
    while (mounts.step()) {
        std::error_code ec;
        fs::path dir = fs::weakly_canonical(mounts.text(0), ec);
        if (!ec && !dir.empty()) view.mounted.push_back(dir);
    }
}

bool isSameOrBelow(const fs::path& path, const fs::path& dir) {
    // Compares whole components, not characters: against /v/a, the path /v/a/b gives "b" and /v/a
    // itself gives ".", while /v/ab gives "../ab" and is outside.
    auto rel = path.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != "..";
}

class Scrubber {
public:
    Scrubber(const CatalogueView& view, ScrubReport& report) : view_(view), report_(report) {}

    // Walks one vault; ownTrees are the subfolders whose stray files are ours.
    void scrub(const std::string& vault, const std::vector<std::string>& ownTrees) {
        std::error_code ec;
        fs::path root = fs::weakly_canonical(vault, ec);
        // A vault that is missing or resolves to the file system's root is not walked.
        if (ec || !fs::is_directory(root, ec) || root == root.root_path()) return;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::path& path = it->path();
            // A mounted directory is not entered at all; the test on each path also covers a vault
            // that itself lies below a mount.
            if (isMounted(path)) {
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            // is_regular_file looks through a link at its target, so links need their own test to
            // be left alone.
            if (!it->is_regular_file(ec) || it->is_symlink(ec) || !inOwnTree(path, root, ownTrees)) continue;
            struct stat st {};
            // A file that cannot be examined is kept, and so is a second hard link to a registered
            // file, as both share one inode.
            if (::lstat(path.c_str(), &st) != 0 || view_.registered.count({st.st_dev, st.st_ino})) continue;
            remove(path);
        }
    }

private:
    bool isMounted(const fs::path& path) const {
        for (const fs::path& dir : view_.mounted)
            if (isSameOrBelow(path, dir)) return true;
        return false;
    }
    static bool inOwnTree(const fs::path& path, const fs::path& root, const std::vector<std::string>& ownTrees) {
        auto rel = path.lexically_relative(root);
        if (rel.empty()) return false;
        const std::string first = rel.begin()->string();
        // With a tree named "zoneA", zoneA/x/f qualifies, but a plain file called zoneA directly
        // in the vault does not.
        for (const std::string& tree : ownTrees)
            if (first == tree && std::next(rel.begin()) != rel.end()) return true;
        return false;
    }
    void remove(const fs::path& path) {
        if (::unlink(path.c_str()) == 0) {
            writeLog(LOG_NOTICE, "scrubVaults: removed %s, which no catalogue row names", path.c_str());
            report_.removed.push_back(path.string());
        } else {
            report_.failed.push_back(path.string() + ": " + std::strerror(errno));
        }
    }

    const CatalogueView& view_;
    ScrubReport& report_;
};

}  // namespace

int scrubVaults(Db& db, const ServerConfig& config, ScrubReport& report, const std::vector<std::string>* vaults) {
    CatalogueView view;
    try {
        // A view cut short by an error would make registered files look like strays, so a failure
        // here ends the scrub before any walk.
        readCatalogue(db, view);
    } catch (const CatalogueError& e) {
        writeLog(LOG_ERROR, "scrubVaults: cannot read the catalogue, nothing removed: %s", e.what());
        return e.status;
    }
    Scrubber scrubber(view, report);
    // DISPLACED_DIR is where VaultWriter::begin puts a file when something that is no folder
    // blocks its path.
    for (const std::string& vault : vaults ? *vaults : view.vaults) scrubber.scrub(vault, {config.zone, DISPLACED_DIR});
    return 0;
}
