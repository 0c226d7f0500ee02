// Catalogue paging over one collection of 100,000 data objects in pages of
// 400, the way the collection listing of the client reads it: the whole
// listing, and single pages at the start and at the end. Keyset paging makes
// the last pages cost what the first ones do.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "server/access/access.h"
#include "server/access/identity.h"
#include "server/admin/grid_admin.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"
#include "server/query/query_cursors.h"
#include "server/query/query_engine.h"

namespace {

constexpr int kObjects = 100000;
constexpr int kPageRows = 400;
constexpr int kPages = kObjects / kPageRows;

struct Grid {
    ServerConfig config;
    std::unique_ptr<Db> db;
    Identity alice;
    std::string collection;

    Grid() {
        char pattern[] = "/tmp/nimbo-bench-XXXXXX";
        config.root = std::string(::mkdtemp(pattern)) + "/root";
        std::string error;
        if (initRoot(config, "bench-admin-pw", error) < 0) throw std::runtime_error(error);
        db = std::make_unique<Db>(config.cataloguePath());
        auto admin = findUser(*db, config.adminName, config.zone);
        collection = "/" + config.zone + "/home/" + config.adminName + "/big";
        Transaction tx(*db);
        CollectionRow coll;
        coll.name = collection;
        coll.owner = config.adminName;
        coll.ownerZone = config.zone;
        const std::int64_t collId = insertCollection(*db, coll, admin->id);
        // A plain user who owns every object, so the read check is part of the cost.
        const std::int64_t aliceId = db->prepare(
                                           "INSERT INTO users(user_name, zone_name, user_type, create_ts, "
                                           "modify_ts) VALUES('alice', ?, 'koltuser', 0, 0) RETURNING user_id")
                                         .bindAll(config.zone)
                                         .returnedId();
        setAccess(*db, collId, aliceId, AccessLevel::Own);
        for (int i = 0; i < kObjects; ++i) {
            ReplicaRow row;
            row.dataId = newObjectId(*db);
            row.collId = collId;
            row.dataName = "object-" + std::to_string(i);
            row.size = i;
            row.rescName = config.defaultResource;
            row.physicalPath = config.vaultRoot() + "/" + row.dataName;
            row.owner = "alice";
            row.ownerZone = config.zone;
            row.createTime = row.modifyTime = 1700000000 + i;
            insertReplica(*db, row);
            setAccess(*db, row.dataId, aliceId, AccessLevel::Own);
        }
        tx.commit();
        alice.clientUser = alice.proxyUser = "alice";
        alice.clientZone = alice.proxyZone = config.zone;
        alice.userId = aliceId;
        alice.userType = "koltuser";
        alice.principalIds = principalIdsOf(*db, aliceId);
    }
    ~Grid() {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(config.root).parent_path(), ec);
    }

    // The data-object listing of one collection (selection of the client's listing).
    QueryRequest listing() const {
        QueryRequest r;
        r.maxRows = kPageRows;
        r.selects = {501, 403, 401, 421, 407, 420, 419, 409, 411, 404, 413, 410, 415, 408};
        r.conditions = {{501, "='" + collection + "'"}};
        return r;
    }
};

Grid& grid() {
    static Grid g;
    return g;
}

// Reads pages until `page` (0-based) is next; returns the request for it.
QueryRequest advanceTo(QueryCursors& cursors, int page) {
    Grid& g = grid();
    QueryRequest r = g.listing();
    QueryPage out;
    for (int p = 0; p < page; ++p) {
        if (runGeneralQuery(*g.db, g.config, g.alice, cursors, r, out) < 0) throw std::runtime_error("query failed");
        r.continueInx = out.continueInx;
    }
    return r;
}

void BM_WholeListing(benchmark::State& state) {
    Grid& g = grid();
    for (auto _ : state) {
        QueryCursors cursors;
        QueryRequest r = g.listing();
        QueryPage out;
        int rows = 0, pages = 0;
        do {
            if (runGeneralQuery(*g.db, g.config, g.alice, cursors, r, out) < 0) break;
            rows += static_cast<int>(out.rows.size());
            ++pages;
            r.continueInx = out.continueInx;
        } while (r.continueInx > 0);
        if (rows != kObjects) state.SkipWithError("listing incomplete");
        state.counters["pages"] = pages;
    }
}

// One page at a given position of the listing.
void BM_PageAt(benchmark::State& state) {
    Grid& g = grid();
    const int page = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QueryCursors cursors;
        QueryRequest r = advanceTo(cursors, page);
        QueryPage out;
        state.ResumeTiming();
        if (runGeneralQuery(*g.db, g.config, g.alice, cursors, r, out) < 0 || out.rows.size() != kPageRows)
            state.SkipWithError("page failed");
    }
}

}  // namespace

BENCHMARK(BM_WholeListing)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PageAt)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(kPages - 3)
    ->Arg(kPages - 2)
    ->Arg(kPages - 1)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5);
