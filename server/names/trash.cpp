/*
 * Picks the place in the trash for a removed path and makes sure the collections above that place
 * exist. The path is reduced to a relative one, joined to the user's trash root, checked against
 * the catalogue until the name is free, and its missing parents are then inserted. The target
 * itself is left for the caller to fill.
 */
#include "server/names/trash.h"

#include "server/access/identity.h"
#include "server/base/config.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"

std::string userTrashRoot(const ServerConfig& config, const Identity& who) {
    return "/" + config.zone + "/trash/home/" + who.clientUser;
}

bool isTrashPath(const ServerConfig& config, const std::string& path) {
    return isSameOrBelow(path, "/" + config.zone + "/trash");
}

namespace {

bool pathTaken(Db& db, const std::string& path) {
    return findCollection(db, path).has_value() || !findReplicas(db, path).empty();
}

void createMissingCollections(Db& db, const std::string& path, const Identity& who) {
    if (path == "/" || findCollection(db, path)) return;
    // The recursion climbs first, so each parent row is inserted before its child; it ends at "/"
    // or at the first collection that exists.
    createMissingCollections(db, parentPath(path), who);
    CollectionRow row;
    row.name = path;
    row.owner = who.clientUser;
    row.ownerZone = who.clientZone;
    insertCollection(db, row, who.userId);
}

}  // namespace

std::string prepareTrashTarget(Db& db, const ServerConfig& config, const Identity& who,
                               const std::string& logicalPath) {
    const std::string zoneRoot = "/" + config.zone;
    const std::string home = zoneRoot + "/home/" + who.clientUser;
    std::string relative;
    // The home itself must not enter this branch: its size plus one lies past the end of the
    // string and substr would throw. It falls to the next branch as "home/USER".
    if (isSameOrBelow(logicalPath, home) && logicalPath != home)
        relative = logicalPath.substr(home.size() + 1);
    else if (isSameOrBelow(logicalPath, zoneRoot) && logicalPath != zoneRoot)
        relative = logicalPath.substr(zoneRoot.size() + 1);
    else
        relative = leafName(logicalPath);
    std::string target = joinPath(userTrashRoot(config, who), relative);
    if (pathTaken(db, target)) {
        const std::string base = target + "." + std::to_string(catalogueNow());
        target = base;
        // With "x" taken at second 500, the names tried are "x.500", then "x.500.1", "x.500.2" and
        // so on.
        for (int n = 1; pathTaken(db, target); ++n) target = base + "." + std::to_string(n);
    }
    createMissingCollections(db, parentPath(target), who);
    return target;
}
