// A server's sessions with its PostgreSQL catalogue, reached over TCP with a
// password: a few connections shared by many more logged-in clients than
// the database allows sessions, none held by a client that has not logged
// in, a plain word when the database refuses more, and statements that
// cannot wait for ever; plans that keep up with a growing catalogue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grid_client.h"
#include "server/catalogue/catalogue.h"
#include "support/postgres_cluster.h"

namespace {

constexpr int kMaxConnections = 60;

int putSmall(ClientConn* conn, const std::string& path, const std::string& data) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    inp.createMode = 0640;
    return putIncluded(conn, inp, data);
}

class CataloguePoolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cluster_ = PostgresCluster::start(PostgresCluster::Owner::ThisProcess,
                                          "-c max_connections=" + std::to_string(kMaxConnections))
                       .release();
    }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }
    // One user holds every session of these tests.
    void SetUp() override { grid_ = startGrid({"sessionsPerUser=0"}); }

    std::unique_ptr<TestGrid> startGrid(const std::vector<std::string>& settings) {
        return TestGrid::start({.catalogue = CatalogueEngine::Postgres,
                                .users = {{"alice", "alice-pw"}},
                                .cluster = cluster_,
                                .catalogueOverTcp = true,
                                .settings = settings});
    }

    // Sessions of the grid's database on the cluster, the test's own aside.
    int backends() {
        Db db(grid_->catalogue);
        auto s = db.prepare(
            "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()");
        return s.step() ? static_cast<int>(s.int64(0)) : -1;
    }

    // Opens sessions of the cluster until it refuses one more.
    std::vector<std::unique_ptr<Db>> takeEverySession() {
        std::vector<std::unique_ptr<Db>> held;
        try {
            for (int i = 0; i < kMaxConnections; ++i) held.push_back(std::make_unique<Db>(grid_->catalogue));
        } catch (const CatalogueError&) {
        }
        return held;
    }

    static PostgresCluster* cluster_;
    std::unique_ptr<TestGrid> grid_;
};

PostgresCluster* CataloguePoolTest::cluster_ = nullptr;

TEST_F(CataloguePoolTest, ManyMoreLoggedInSessionsThanTheDatabaseAllowsAllWork) {
    constexpr int kSessions = 150;
    std::vector<Conn> sessions(kSessions);
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    // In waves that the server's room for clients still logging in holds.
    constexpr int kWave = 30;
    for (int first = 0; first < kSessions; first += kWave) {
        for (int i = first; i < first + kWave; ++i)
            clients.emplace_back([&, i] {
                int status = 0;
                sessions[static_cast<size_t>(i)] = connectAs(*grid_, "alice", "alice-pw", &status);
                if (status < 0) ++failures;
            });
        for (auto& t : clients) t.join();
        clients.clear();
    }
    ASSERT_EQ(failures.load(), 0) << "every client logs in";

    for (int i = 0; i < kSessions; ++i)
        clients.emplace_back([&, i] {
            ClientConn* conn = sessions[static_cast<size_t>(i)].get();
            const std::string path = grid_->home("alice") + "/from-" + std::to_string(i);
            if (putSmall(conn, path, "session " + std::to_string(i)) != 0 || statPath(conn, path) != 0) ++failures;
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(failures.load(), 0) << "every logged-in session puts and reads at once";
    EXPECT_LE(backends(), static_cast<int>(CatalogueLimits::defaultCatalogueConnections()));
}

TEST_F(CataloguePoolTest, AClientThatHasNotLoggedInHoldsNoCatalogueSession) {
    constexpr int kStrangers = 40;
    std::vector<Conn> strangers;
    for (int i = 0; i < kStrangers; ++i) {
        RErrMsg err{};
        strangers.emplace_back(openConnection(grid_->host.c_str(), grid_->port, "alice", grid_->zone.c_str(), 0, &err));
        ASSERT_TRUE(strangers.back()) << "the startup looks the user up";
    }
    EXPECT_LT(backends(), 4) << "the lookups of one startup after another share a session";
}

TEST_F(CataloguePoolTest, ARefusingDatabaseIsSaidSoAndTheOpenSessionsAreShared) {
    Conn alice = connectAs(*grid_, "alice", "alice-pw");
    ASSERT_TRUE(alice);
    auto held = takeEverySession();
    ASSERT_FALSE(held.empty());

    std::vector<std::thread> clients;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&, i] {
            Conn conn = connectAs(*grid_, "alice", "alice-pw");
            if (!conn || putSmall(conn.get(), grid_->home("alice") + "/while-full-" + std::to_string(i), "x") != 0)
                ++failures;
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(failures.load(), 0) << "the running server goes on with the sessions it has";
    EXPECT_EQ(statPath(alice.get(), grid_->home("alice") + "/while-full-0"), 0);

    try {
        grid_->startServer();
        ADD_FAILURE() << "a server started on a full database";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("refuses more connections"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("max_connections"), std::string::npos) << e.what();
    }
}

TEST_F(CataloguePoolTest, AStatementEndsAtTheStatementTimeOut) {
    auto grid = startGrid({"catalogueStatementTimeout=1"});
    Conn alice = connectAs(*grid, "alice", "alice-pw");
    ASSERT_TRUE(alice);
    Db db(grid->catalogue);
    Transaction hold(db);
    db.exec("LOCK TABLE collections IN ACCESS EXCLUSIVE MODE");
    auto stat = std::async(std::launch::async, [&] { return statPath(alice.get(), grid->home("alice")); });
    const bool ended = stat.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
    hold.commit();  // lets a statement that still waits go on
    EXPECT_TRUE(ended) << "the statement waiting for the lock was ended";
    EXPECT_LT(stat.get(), 0);
    EXPECT_EQ(statPath(alice.get(), grid->home("alice")), 0) << "the session goes on";
}

// Rows the name lookups read through the listing index of data_objects, as
// PostgreSQL counted them (a backend reports its counts at the end of a
// transaction at least a second after its last report).
std::int64_t rowsReadByListingIndex(const TestGrid& grid, ClientConn* conn) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    putSmall(conn, grid.home("alice") + "/flush", "x");
    Db db(grid.catalogue);
    auto s = db.prepare("SELECT idx_tup_read FROM pg_stat_user_indexes WHERE indexrelname = 'data_by_coll'");
    return s.step() ? s.int64(0) : -1;
}

TEST_F(CataloguePoolTest, NameLookupsDoNotReadTheWholeCollectionAsItGrows) {
    // One connection makes its plans while the catalogue is empty and then
    // serves every put of a growing collection.
    auto grid = startGrid({"catalogueConnections=1"});
    Conn alice = connectAs(*grid, "alice", "alice-pw");
    ASSERT_TRUE(alice);
    constexpr int kPuts = 3000;
    for (int i = 0; i < kPuts; ++i)
        ASSERT_EQ(putSmall(alice.get(), grid->home("alice") + "/n" + std::to_string(i), "x"), 0) << i;
    // A lookup that scans the collection reads about kPuts * kPuts rows.
    EXPECT_LT(rowsReadByListingIndex(*grid, alice.get()), kPuts * kPuts / 8);
}

}  // namespace
