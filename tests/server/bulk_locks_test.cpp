// Bulk puts on a PostgreSQL catalogue whose table of locks, shared by all
// its sessions, is small: a batch takes a bounded part of it, however many
// names and collections its lines have.
#include <gtest/gtest.h>

#include <string>

#include "core/api_table.h"
#include "grid_client.h"
#include "support/postgres_cluster.h"

namespace {

// Checks that the largest allowed bulk put succeeds when the catalogue's PostgreSQL has a very
// small lock table. The suite shares one cluster, while each test gets a new server on it and a
// session for alice. Both tests build a list of paths, send it through bulkPut and count the
// stored objects with objectsBelow; they differ in whether the paths share one collection or have
// one each.
class BulkLocksTest : public ::testing::Test {
protected:
    // PostgreSQL sizes its lock table roughly as connections times locks per transaction, here 20
    // * 10 = 200, so a batch that locked name by name could run it full.
    static void SetUpTestSuite() {
        // Room for a few hundred locks in all.
        cluster = PostgresCluster::start(PostgresCluster::Owner::ThisProcess,
                                         "-c max_connections=20 -c max_locks_per_transaction=10")
                      .release();
    }
    static void TearDownTestSuite() {
        delete cluster;
        cluster = nullptr;
    }
    void SetUp() override {
        grid = TestGrid::start({.catalogue = CatalogueEngine::Postgres,
                                .users = {{"alice", "alice-pw"}},
                                .cluster = cluster,
                                .settings = {"catalogueConnections=4"}});
        alice = connectAs(*grid, "alice", "alice-pw");
        ASSERT_TRUE(alice);
    }

    // Puts a byte into each path in one bulk put; the lines not stored.
    int bulkPut(const std::vector<std::string>& paths, int& notStored) {
        // One byte per path, matching the size 1 in its line: paths a and b give "1 420 - a\n1 420
        // - b" and the stream "bb". 420 is octal 0644.
        std::string lines, bytes(paths.size(), 'b');
        for (const std::string& path : paths) lines += (lines.empty() ? "1 420 - " : "\n1 420 - ") + path;
        DataObjInp inp{};
        addKeyVal(&inp.condInput, BULK_ENTRIES_KW, lines.c_str());
        BytesBuf stream{static_cast<int>(bytes.size()), bytes.data()};
        KeyValPair* failed = nullptr;
        const int status =
            procApiRequest(alice.get(), BULK_PUT_AN, &inp, &stream, reinterpret_cast<void**>(&failed), nullptr);
        clearKeyVal(&inp.condInput);
        // No record of failures means that no line failed.
        notStored = failed != nullptr ? failed->ssLen : 0;
        freeRecord(failed);
        return status;
    }
    size_t objectsBelow(const std::string& coll) {
        // The prefix match also finds objects in subcollections, which the test with many
        // collections relies on.
        return runQuery(alice.get(), {.selects = {403}, .conditions = {{501, "like '" + coll + "%'"}}}).rows.size();
    }

    static PostgresCluster* cluster;
    // Declared before alice, so it is destroyed after her: the session closes while its server
    // still exists.
    std::unique_ptr<TestGrid> grid;
    Conn alice;
};
PostgresCluster* BulkLocksTest::cluster = nullptr;

TEST_F(BulkLocksTest, AFullBatchInOneCollectionIsStored) {
    const std::string coll = grid->home("alice") + "/one";
    ASSERT_EQ(makeCollection(alice.get(), coll), 0);
    std::vector<std::string> paths;
    for (int i = 0; i < BULK_PUT_MAX_ENTRIES; ++i) paths.push_back(coll + "/f" + std::to_string(i));
    // Starts at a value that can't pass, so the 0 checked below has to come from bulkPut.
    int notStored = -1;
    EXPECT_EQ(bulkPut(paths, notStored), 0);
    EXPECT_EQ(notStored, 0);
    EXPECT_EQ(objectsBelow(coll), paths.size());
}

TEST_F(BulkLocksTest, AFullBatchOverAsManyCollectionsIsStored) {
    const std::string top = grid->home("alice") + "/many";
    ASSERT_EQ(makeCollection(alice.get(), top), 0);
    std::vector<std::string> paths;
    for (int i = 0; i < BULK_PUT_MAX_ENTRIES; ++i) {
        const std::string coll = top + "/d" + std::to_string(i);
        // Created by separate requests ahead of the batch, so the bulk put only has to deal with
        // collections that already exist.
        ASSERT_EQ(makeCollection(alice.get(), coll), 0);
        paths.push_back(coll + "/f");
    }
    int notStored = -1;
    EXPECT_EQ(bulkPut(paths, notStored), 0);
    EXPECT_EQ(notStored, 0);
    EXPECT_EQ(objectsBelow(top), paths.size());
}

}  // namespace
