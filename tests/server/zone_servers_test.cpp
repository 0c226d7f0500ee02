// The zone's list of servers: rows of servers that are gone expire and are
// never dialled, a server takes over a stale row of its own address, and the
// administrator lists the rows and removes one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/gcc12_restrict.h"
#include "grid_client.h"
#include "server/catalogue/catalogue.h"
#include "support/fake_peer.h"

namespace {

// One grid serves the whole suite. Tests that stop it restart it before they end, since the others
// need a running server, and the rows they enter use other hosts so that the listing tells them
// from the server's own.
class ZoneServersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release();
        grid_->stop();
        // Appending keeps the settings already in the file. The server is stopped first and reads
        // the added line when it restarts.
        std::ofstream(grid_->root + "/nimbo-server.conf", std::ios::app) << "serverHeartbeat=1\n";
        grid_->restart();
        // No server runs for host elsewhere, so a put to farResc can go only where a row of that
        // host points.
        ASSERT_EQ(grid_->admin({"mkresc", "farResc", "--vault", grid_->root + "/vault-far", "--host", "elsewhere"}), 0);
    }
    static void TearDownTestSuite() {
        delete grid_;
        grid_ = nullptr;
    }

    // A row as a server that stopped beating long ago left it.
    static void enterStaleRow(const std::string& host, int port) {
        Db db(grid_->catalogue);
        // The heartbeat column is left unnamed, so the statement also works on the older table
        // built further down, which has no such column.
        db.prepare("INSERT INTO zone_servers(host, address, port, started) VALUES(?, '127.0.0.1', ?, 1000)")
            .bindAll(host, port)
            .run();
    }
    static std::string listing() {
        std::string out;
        EXPECT_EQ(grid_->admin({"servers"}, "", &out), 0) << out;
        return out;
    }
    // A row of a server that last beat age seconds ago.
    static void enterRowBeaten(const std::string& host, int port, int age) {
        Db db(grid_->catalogue);
        db.prepare(
              "INSERT INTO zone_servers(host, address, port, started, heartbeat) VALUES(?, '127.0.0.1', ?, 1000, ?)")
            .bindAll(host, port, catalogueNow() - age)
            .run();
    }
    static bool listed(const std::string& text) { return listing().find(text) != std::string::npos; }
    static bool waitUntilGone(const std::string& text) {
        // Up to 100 pauses of 0.1 s give about ten seconds, plus the time of the listings, against
        // a heartbeat setting of 1.
        for (int i = 0; i < 100 && listed(text); ++i) ::usleep(100000);
        return !listed(text);
    }
    std::string own() const { return grid_->host + ":" + std::to_string(grid_->port); }

    static inline TestGrid* grid_ = nullptr;
};

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
TEST_F(ZoneServersTest, ARowOfAServerThatIsGoneIsNeitherDialledNorKept) {
    FakePeer stranger;
    stranger.closeClient().start();
    enterStaleRow("elsewhere", stranger.port());
    Conn alice = connectAs(*grid_, "alice", "alice-pw");
    ASSERT_TRUE(alice);
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s/onto-a-gone-host", grid_->home("alice").c_str());
    addKeyVal(&inp.condInput, DEST_RESC_NAME_KW, "farResc");
    EXPECT_EQ(putIncluded(alice.get(), inp, "bytes"), SYS_RESC_IS_DOWN);
    EXPECT_EQ(stranger.connections(), 0) << "the row of a server that is gone is not dialled";
    EXPECT_TRUE(waitUntilGone(":" + std::to_string(stranger.port()))) << listing();
}
NIMBO_GCC12_FALSE_RESTRICT_END

TEST_F(ZoneServersTest, TheAdministratorListsTheServersAndRemovesARow) {
    enterRowBeaten("ghost", 7, 20);  // not yet expired
    const std::string text = listing();
    EXPECT_NE(text.find(grid_->host + " " + own() + " "), std::string::npos) << text;
    // The start value 1000 is 16 minutes 40 seconds after the epoch, hence 00:16:40. Of the next
    // column only the first character is matched, since the rest may vary with the moment of the
    // run.
    EXPECT_NE(text.find("ghost 127.0.0.1:7 1970-01-01T00:16:40Z 2"), std::string::npos) << text;
    EXPECT_NE(text.find(" live\n"), std::string::npos) << text;
    std::string out;
    EXPECT_EQ(grid_->admin({"rmserver", "127.0.0.1:7"}, "", &out), 0) << out;
    EXPECT_FALSE(listed("ghost")) << listing();
    // The first entry is the row just removed, so a second removal fails. The others lack a port,
    // have one that is not a number, lack an address, or pass the port limit of 65535.
    for (const char* bad : {"127.0.0.1:7", "127.0.0.1", "127.0.0.1:x", ":80", "127.0.0.1:99999"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(grid_->admin({"rmserver", bad}, "", &out), 0);
        EXPECT_NE(out.find(bad), std::string::npos) << out;
    }
    EXPECT_TRUE(listed(own())) << "a running server's row stays";
}

TEST_F(ZoneServersTest, AServerTakesOverAStaleRowOfItsOwnAddress) {
    grid_->stop();
    EXPECT_FALSE(listed(own())) << "a stopped server's row goes";
    // The row has the address and port of the stopped server but another host, so the restarted
    // server finds its own place in the list taken.
    enterStaleRow("ghost", grid_->port);
    EXPECT_TRUE(listed("ghost " + own() + " 1970-01-01T00:16:40Z ")) << listing();
    EXPECT_TRUE(listed(" gone\n")) << listing();
    grid_->restart();
    const std::string text = listing();
    EXPECT_NE(text.find(grid_->host + " " + own() + " "), std::string::npos) << text;
    EXPECT_EQ(text.find("ghost"), std::string::npos) << text;
}

TEST_F(ZoneServersTest, AListMadeBeforeThereWereHeartbeatsGetsThem) {
    // The server is down while the table is replaced, so the restart below is what has to bring
    // the old table up to date.
    grid_->stop();
    {
        Db db(grid_->catalogue);
        db.exec("DROP TABLE zone_servers");
        db.exec(
            "CREATE TABLE zone_servers(host TEXT NOT NULL, address TEXT NOT NULL, port INTEGER NOT NULL, "
            "started INTEGER NOT NULL, PRIMARY KEY(address, port))");
    }
    enterStaleRow("ghost", 7);
    EXPECT_TRUE(listed("ghost 127.0.0.1:7 1970-01-01T00:16:40Z ")) << "listed before any server ran again";
    grid_->restart();
    EXPECT_TRUE(listed(grid_->host + " " + own() + " ")) << listing();
    EXPECT_TRUE(listed(" live\n")) << listing();
}

}  // namespace
