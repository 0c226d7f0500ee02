#pragma once

// Fills the catalogue of a test grid directly (the data-object rows that a
// put would create), so query and removal tests do not depend on transfers.
// SQLite's WAL lets this run while the server is serving.

#include <fstream>
#include <string>
#include <vector>

#include "server/access/access.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"
#include "support/server_fixture.h"

struct SeedObject {
    std::string name;
    long long size = 0;
    int replicas = 1;
};

// Adds data objects owned by owner to an existing collection; each replica
// gets an empty vault file when withFiles is set. Returns the data ids.
inline std::vector<std::int64_t> seedDataObjects(const TestGrid& grid, const std::string& collection,
                                                 const std::string& owner, const std::vector<SeedObject>& objects,
                                                 bool withFiles = false) {
    Db db(grid.catalogue);
    Transaction tx(db);
    auto coll = findCollection(db, collection);
    auto user = findUser(db, owner, grid.zone);
    if (!coll || !user) throw std::runtime_error("seed: unknown collection or user");
    std::vector<std::int64_t> ids;
    for (const SeedObject& o : objects) {
        const std::int64_t id = newObjectId(db);
        for (int r = 0; r < o.replicas; ++r) {
            ReplicaRow row;
            row.dataId = id;
            row.collId = coll->id;
            row.dataName = o.name;
            row.replNum = r;
            row.size = o.size;
            row.rescName = "demoResc";
            row.physicalPath = grid.root + "/vault/seed-" + std::to_string(id) + "-" + std::to_string(r);
            row.owner = owner;
            row.ownerZone = grid.zone;
            row.createTime = row.modifyTime = 1700000000 + id;
            row.dataMode = "420";
            insertReplica(db, row);
            if (withFiles) std::ofstream(row.physicalPath) << "x";
        }
        setAccess(db, id, user->id, AccessLevel::Own);
        ids.push_back(id);
    }
    tx.commit();
    return ids;
}

// Adds sub-collections owned by owner below an existing collection.
inline void seedCollections(const TestGrid& grid, const std::string& parent, const std::string& owner,
                            const std::vector<std::string>& names) {
    Db db(grid.catalogue);
    Transaction tx(db);
    auto user = findUser(db, owner, grid.zone);
    if (!user) throw std::runtime_error("seed: unknown user");
    for (const std::string& n : names) {
        CollectionRow row;
        row.name = joinPath(parent, n);
        row.owner = owner;
        row.ownerZone = grid.zone;
        insertCollection(db, row, user->id);
    }
    tx.commit();
}

inline std::vector<std::string> numberedNames(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
    return names;
}
