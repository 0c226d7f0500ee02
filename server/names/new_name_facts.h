#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/catalogue/catalogue_rows.h"

class Db;
struct Identity;

// What putting or making a name depends on in the catalogue, read in one
// statement: its parent collection with the identity's access to it and the
// removal under way that holds it, a collection of that name, and the
// replicas of a data object of that name.
struct NewNameFacts {
    struct Parent {
        std::int64_t id = 0;
        std::string name;
        std::string type;
        AccessLevel access = AccessLevel::None;  // as accessLevel finds it
        std::string underRemoval;                // as collectionUnderRemoval finds it
    };
    std::optional<Parent> parent;
    std::optional<std::int64_t> collectionId;  // of the collection named path
    std::vector<ReplicaRow> replicas;          // as findReplicas finds them
};

NewNameFacts readNewNameFacts(Db& db, const Identity& who, const std::string& path);
