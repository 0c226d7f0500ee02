/*
 * Fills a test grid's catalogue with one collection of many objects by inserting rows directly,
 * without writing files to the vault. The server is stopped before the catalogue is opened here
 * and restarted once the rows are committed. The configuration read from the grid's root supplies
 * the catalogue, zone and resource, so the rows match the server's own settings.
 */
#include "support/listing_seed.h"

#include <stdexcept>

#include "server/access/access.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"

SeededListing seedListing(TestGrid& grid, const std::string& user, int objects, const std::string& name) {
    grid.stop();
    ServerConfig config;
    std::string error;
    if (readServerConfig(grid.root, config, error) < 0) throw std::runtime_error(error);
    Db db(config.cataloguePath());
    auto owner = findUser(db, user, config.zone);
    SeededListing seeded{grid.home(user) + "/" + name};
    Transaction tx(db);
    CollectionRow coll;
    coll.name = seeded.path;
    coll.owner = user;
    coll.ownerZone = config.zone;
    seeded.collId = insertCollection(db, coll, owner->id);
    for (int i = 0; i < objects; ++i) {
        ReplicaRow row;
        row.dataId = newObjectId(db);
        row.collId = seeded.collId;
        row.dataName = "object-" + std::to_string(i);
        row.size = i;
        row.rescName = config.defaultResource;
        row.physicalPath = config.vaultRoot() + "/" + name + "/" + row.dataName;
        row.owner = user;
        row.ownerZone = config.zone;
        row.createTime = row.modifyTime = 1700000000 + i;
        insertReplica(db, row);
        setAccess(db, row.dataId, owner->id, AccessLevel::Own);
    }
    // Commits before the vacuum, because PostgreSQL refuses VACUUM inside a transaction block.
    tx.commit();
    // What autovacuum does within a minute of such a bulk load.
    if (isPostgresLocation(config.cataloguePath())) db.exec("VACUUM ANALYZE");
    grid.restart();
    return seeded;
}
