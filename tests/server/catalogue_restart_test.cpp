// A server whose PostgreSQL catalogue restarts under it goes on without a
// restart of its own: its delayed-rule scheduler runs rules queued after the
// restart, and a stop after the outage removes its row from the zone's list
// of servers. The cluster is this process's own, so it may be restarted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/rule_exec.h"
#include "grid_client.h"
#include "server/catalogue/catalogue.h"
#include "support/postgres_cluster.h"

namespace {

// A client of the grid after the restart: a session whose thread still had
// a connection of the old catalogue may fail once.
Conn aliceAfterTheRestart(const TestGrid& grid) {
    Conn alice;
    for (int attempt = 0; attempt < 3 && !alice; ++attempt) alice = connectAs(grid, "alice", "alice-pw");
    return alice;
}

int queueRule(ClientConn* conn, const std::string& text) {
    ExecMyRuleInp inp{};
    std::snprintf(inp.myRule, sizeof inp.myRule, "%s", text.c_str());
    int status = -1;
    for (int attempt = 0; attempt < 2 && status < 0; ++attempt) {
        MsParamArray* out = nullptr;
        status = rcExecMyRule(conn, &inp, &out);
        RecordPtr<MsParamArray> hold(out);
    }
    return status;
}

std::string count(const TestGrid& grid, const std::string& sql) {
    Db db(grid.catalogue);
    auto s = db.prepare(sql);
    return s.step() ? s.text(0) : "<no row>";
}

TEST(CatalogueRestart, TheSchedulerAndTheListOfServersGoOn) {
    auto grid = TestGrid::start({.catalogue = CatalogueEngine::Postgres, .users = {{"alice", "alice-pw"}}});
    ::usleep(1500000);  // the scheduler has looked at the queue before the restart
    clusterForTests().restart();

    Conn alice = aliceAfterTheRestart(*grid);
    ASSERT_TRUE(alice);
    // The rule that runs queues another one far ahead, which shows that it ran.
    ASSERT_EQ(queueRule(alice.get(), "afterRestart||after(0, after(7200, nop))|nop"), 0);
    const std::string farAhead =
        "SELECT COUNT(*) FROM pending_rules WHERE CAST(exe_time AS INTEGER) > " + std::to_string(catalogueNow() + 7000);
    for (int i = 0; i < 150 && count(*grid, farAhead) != "1"; ++i) ::usleep(100000);
    EXPECT_EQ(count(*grid, farAhead), "1") << "the delayed rule queued after the restart ran";

    EXPECT_EQ(count(*grid, "SELECT COUNT(*) FROM zone_servers"), "1");
    EXPECT_EQ(grid->stop(), 0);
    EXPECT_EQ(count(*grid, "SELECT COUNT(*) FROM zone_servers"), "0") << "the stopped server's row is gone";
}

}  // namespace
