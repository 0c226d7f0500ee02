// One zone on three hosts (network namespaces), a server on each and a
// resource resc<i> on each host i: every server serves the same grid, the
// bytes of a resource live only on its host whichever server the client
// talks to, and a host without a server makes its resource fail as down
// while the others go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "grid_client.h"
#include "ops/portal_transfer.h"
#include "ops/query_columns.h"
#include "ops/transfer.h"
#include "support/host_grid.h"
#include "support/test_content.h"

namespace fs = std::filesystem;

namespace {

constexpr long long MIB = 1024 * 1024;
const char* const kAlicePassword = "alice-on-every-host";

std::vector<std::string> collectionsIn(ClientConn* conn, const std::string& coll) {
    return column(runQuery(conn, {.selects = {COL_COLL_NAME}, .conditions = {{502, "= '" + coll + "'"}}}), 0);
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

class RemoteResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        grid_ = HostGrid::make({.users = {{"alice", kAlicePassword}}}, &why);
        if (!grid_) GTEST_SKIP() << why;
        char pattern[] = "/tmp/nimbo-remote-local-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        local_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        if (!local_.empty()) fs::remove_all(local_, ec);
    }

    // alice logged in to host i's server, or null.
    Conn login(int i) const {
        RErrMsg err{};
        const GridHost& host = grid_->host(i);
        Conn conn(openConnection(host.address.c_str(), host.port, "alice", grid_->zone.c_str(), 0, &err));
        if (conn && loginWithPassword(conn.get(), kAlicePassword) < 0) conn.reset();
        return conn;
    }
    std::string path(const std::string& leaf) const { return grid_->home("alice") + "/" + leaf; }
    std::unique_ptr<HostGrid> grid_;
    std::string local_;
};

TEST_F(RemoteResourceTest, EveryServerServesTheSameGrid) {
    for (int maker = 0; maker < grid_->count(); ++maker) {
        SCOPED_TRACE("made through " + grid_->host(maker).name);
        Conn conn = login(maker);
        ASSERT_TRUE(conn);
        const std::string coll = path("made-on-" + grid_->host(maker).name);
        ASSERT_EQ(makeCollection(conn.get(), coll), 0);
        for (int reader = 0; reader < grid_->count(); ++reader) {
            Conn other = login(reader);
            ASSERT_TRUE(other) << "alice logs in to " << grid_->host(reader).name;
            EXPECT_TRUE(contains(collectionsIn(other.get(), grid_->home("alice")), coll))
                << "listed through " << grid_->host(reader).name;
        }
    }
    RErrMsg err{};
    Conn wrong(openConnection(grid_->host(2).address.c_str(), grid_->host(2).port, "alice", grid_->zone.c_str(), 0,
                              &err));
    ASSERT_TRUE(wrong);
    EXPECT_LT(loginWithPassword(wrong.get(), "not-alice's"), 0);
}

}  // namespace
