// The catalogue on a replicated PostgreSQL: a primary with a streaming
// standby that confirms each commit (synchronous replication), reached over
// TCP by a URL that names both and asks for the one that takes writes. When
// the primary stops and the standby is promoted, the running servers go on
// without a restart, their open sessions' next requests work, and no put
// they acknowledged is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grid_client.h"
#include "support/postgres_cluster.h"

namespace {

Conn loginTo(const TestGrid& grid, int port) {
    RErrMsg err{};
    Conn conn(openConnection(grid.host.c_str(), port, "alice", grid.zone.c_str(), 0, &err));
    if (conn && loginWithPassword(conn.get(), "alice-pw") < 0) conn.reset();
    return conn;
}

int putSmall(ClientConn* conn, const std::string& path) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    inp.createMode = 0640;
    return putIncluded(conn, inp, "acknowledged: " + path);
}

TEST(CatalogueFailover, ServersGoOnOnThePromotedStandbyWithEveryAcknowledgedPut) {
    auto primary = PostgresCluster::start(PostgresCluster::Owner::ThisProcess, "-c synchronous_standby_names=*");
    auto standby = primary->startStandby();
    auto grid = TestGrid::start({.catalogue = CatalogueEngine::Postgres,
                                 .users = {{"alice", "alice-pw"}},
                                 .cluster = primary.get(),
                                 .catalogueOverTcp = true,
                                 .standby = standby.get()});
    const std::vector<int> ports{grid->port, grid->startServer()};

    // Writers on both servers put until told to stop; a put that fails
    // while there is no primary is not acknowledged.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::string> acknowledged;
    std::vector<std::thread> writers;
    for (size_t s = 0; s < ports.size(); ++s)
        writers.emplace_back([&, s] {
            Conn conn = loginTo(*grid, ports[s]);
            for (int n = 0; conn && !stop; ++n) {
                const std::string path = grid->home("alice") + "/s" + std::to_string(s) + "-" + std::to_string(n);
                if (putSmall(conn.get(), path) == 0) {
                    std::lock_guard<std::mutex> lock(mutex);
                    acknowledged.push_back(path);
                }
            }
        });
    std::vector<Conn> idle;
    for (int port : ports) idle.push_back(loginTo(*grid, port));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    primary->halt();
    standby->promote();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    stop = true;
    for (auto& t : writers) t.join();

    for (const Conn& conn : idle) {
        ASSERT_TRUE(conn);
        EXPECT_EQ(statPath(conn.get(), grid->home("alice")), 0) << "an open session's first request after the failover";
        EXPECT_EQ(putSmall(conn.get(), grid->home("alice") + "/after-" + std::to_string(&conn - &idle[0])), 0);
    }
    ASSERT_FALSE(acknowledged.empty());
    int lost = 0;
    for (const std::string& path : acknowledged)
        if (statPath(idle.front().get(), path) != 0) ++lost;
    EXPECT_EQ(lost, 0) << "of " << acknowledged.size() << " acknowledged puts";
}

}  // namespace
