/*
 * Builds a fresh server root in a temporary folder, with its secrets, its catalogue and one user,
 * and keeps them as members that fuzz targets pass to server code. The constructor does the work
 * in a fixed order: the root is initialised before its key and catalogue are opened, and the user
 * is made before the identity is filled from the stored row.
 */
#pragma once

// A temporary server ROOT with one ordinary user, alice, for the fuzz targets
// that drive server code directly.

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/log.h"
#include "server/access/identity.h"
#include "server/access/secret_store.h"
#include "server/admin/grid_admin.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"

struct FuzzGrid {
    ServerConfig config;
    std::unique_ptr<Catalogue> catalogue;
    SecretStore secrets;
    Identity alice;

    // rootPattern: a mkdtemp pattern ending in "XXXXXX".
    explicit FuzzGrid(std::string rootPattern) {
        setLogVerbosity(0);
        // mkdtemp writes the chosen name into rootPattern itself, which is why the parameter is
        // taken by value.
        config.root = std::string(::mkdtemp(rootPattern.data())) + "/root";
        std::string error;
        if (initRoot(config, "fuzz-admin-pw", error) < 0) std::abort();
        if (SecretStore::load(config.keyPath(), secrets, error) < 0) std::abort();
        catalogue = std::make_unique<Catalogue>(config.cataloguePath());
        Db& db = catalogue->db();
        if (makeUser(db, secrets, config, "alice", "koltuser", "alice-pw", error) < 0) std::abort();
        auto user = findUser(db, "alice", config.zone);
        alice.proxyUser = alice.clientUser = "alice";
        alice.proxyZone = alice.clientZone = config.zone;
        alice.userId = user->id;
        alice.userType = "koltuser";
        alice.principalIds = principalIdsOf(db, user->id);
    }
};
