// Several nimbo-server processes on one PostgreSQL catalogue: two runs of
// one ROOT and a ROOT joined to the zone serve the same grid; concurrent
// writers on different servers neither lose nor duplicate an object; a
// delayed rule runs on one server only; when a server dies its clients go
// on through another and its unfinished upload never shows; a writer of one
// name holds up no change of other names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/opr_types.h"
#include "core/rule_exec.h"
#include "grid_client.h"
#include "server/catalogue/catalogue.h"

namespace {

// Runs several server processes over one PostgreSQL catalogue and checks that together they act as
// one grid. The fixture gives each test two servers and keeps their ports in ports_; a test picks
// a server by handing one of these ports to connectTo and adds a server by pushing the port that
// startServer returns. Clients work through one port and look through another, while count asks
// the database itself, past all servers. connectTo gives an empty Conn when the connection or the
// login fails, so a test can expect either outcome.
Conn connectTo(const TestGrid& grid, int port, const std::string& user, const std::string& password) {
    RErrMsg err{};
    Conn conn(openConnection(grid.host.c_str(), port, user.c_str(), grid.zone.c_str(), 0, &err));
    if (conn && loginWithPassword(conn.get(), password.c_str()) < 0) conn.reset();
    return conn;
}

// Sends the bytes within the request itself. No force flag is set, so a name already taken answers
// OVERWITE_WITHOUT_FORCE_FLAG; the concurrent writers count on that to tell the one winner from
// the rest.
int putSmall(ClientConn* conn, const std::string& path, const std::string& data) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    inp.dataSize = static_cast<long long>(data.size());
    inp.createMode = 0640;
    addKeyVal(&inp.condInput, NO_PARA_OPR_KW, "");
    return putIncluded(conn, inp, data);
}

// With force the object goes for good, without it into the user's trash; the two take different
// paths through the catalogue and are separate cases below.
int removeObject(ClientConn* conn, const std::string& path, bool force) {
    DataObjInp in{};
    std::snprintf(in.objPath, sizeof in.objPath, "%s", path.c_str());
    if (force) addKeyVal(&in.condInput, "forceFlag", "");
    int status = apiDataObjUnlink(conn, &in);
    clearKeyVal(&in.condInput);
    return status;
}

// Opens its own connection to the catalogue for each call and reads the first column of the first
// row. No row gives -1, which cannot pass for a count of zero.
std::int64_t count(const TestGrid& grid, const std::string& sql) {
    Db db(grid.catalogue);
    auto s = db.prepare(sql);
    return s.step() ? s.int64(0) : -1;
}

// Binary mode keeps the key's bytes as they are. A file that cannot be opened gives an empty
// string, not an error.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class SharedCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        grid_ = TestGrid::start(
            {.catalogue = CatalogueEngine::Postgres, .users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}});
        // ports_[0] is the server that came up with the grid, ports_[1] a second run of the same
        // ROOT. The order matters: the dead-server test kills the first and goes on through the
        // second.
        ports_ = {grid_->port, grid_->startServer()};
    }

    // A second ROOT of the zone, made with init --join and the zone's key
    // on standard input; returns its status and output.
    int join(const std::string& root, const std::string& key, std::string& output) {
        return runProgram({nimboServerBinary(), "init", root, "--catalogue", grid_->catalogue, "--join"}, key, &output);
    }

    // The tests count rows of whole tables, so they rely on a grid of their own that holds nothing
    // from another test.
    std::unique_ptr<TestGrid> grid_;
    std::vector<int> ports_;
};

TEST_F(SharedCatalogueTest, EveryServerOfTheZoneServesTheSameGrid) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/nimbo-join-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    std::string output;
    EXPECT_NE(join(base + "/wrong", std::string(32, 'k'), output), 0);
    EXPECT_NE(output.find("not the zone's"), std::string::npos) << output;
    // A refused join must not leave the wrong key behind in the new ROOT.
    EXPECT_FALSE(std::filesystem::exists(base + "/wrong/secret.key"));
    EXPECT_NE(join(base + "/short", "abc", output), 0) << output;
    // A plain init on a catalogue that already holds a zone must fail too, and its message must
    // point to the way that works.
    EXPECT_NE(runProgram({nimboServerBinary(), "init", base + "/again", "--catalogue", grid_->catalogue}, "admin-pw\n",
                         &output),
              0);
    EXPECT_NE(output.find("init --join"), std::string::npos) << output;

    ASSERT_EQ(join(base + "/joined", fileBytes(grid_->root + "/secret.key"), output), 0) << output;
    ports_.push_back(grid_->startServer(base + "/joined"));

    Conn first = connectTo(*grid_, ports_[0], "alice", "alice-pw");
    ASSERT_TRUE(first);
    ASSERT_EQ(makeCollection(first.get(), grid_->home("alice") + "/made-on-one"), 0);
    ASSERT_EQ(putSmall(first.get(), grid_->home("alice") + "/made-on-one/note", "written through one server"), 0);
    // Everything was made through ports_[0]; the loop asks each of the three servers for it, the
    // joined ROOT last.
    for (int port : ports_) {
        SCOPED_TRACE(port);
        Conn conn = connectTo(*grid_, port, "alice", "alice-pw");
        ASSERT_TRUE(conn) << "alice logs in everywhere: the key opens the same sealed passwords";
        EXPECT_EQ(statPath(conn.get(), grid_->home("alice") + "/made-on-one"), 0);
        EXPECT_EQ(statPath(conn.get(), grid_->home("alice") + "/made-on-one/note"), 0);
        EXPECT_FALSE(connectTo(*grid_, port, "alice", "wrong-pw"));
    }
    // The joined server runs out of a directory under base, so the servers stop before it is
    // deleted.
    grid_->stopServers();
    std::filesystem::remove_all(base);
}

// Two servers with three writers each make 6 writers over 25 names. That is 150 tries at the
// collections and 150 at the shared objects, of which 25 each may succeed and 125 must be told the
// name is taken; the 150 objects of the writers' own must all go in.
TEST_F(SharedCatalogueTest, ConcurrentWritersOnDifferentServersNeitherLoseNorDuplicate) {
    constexpr int kWritersPerServer = 3, kNames = 25;
    const std::string home = grid_->home("alice");
    std::atomic<int> collectionsMade{0}, objectsMade{0}, unexpected{0};
    std::vector<std::thread> writers;
    for (size_t s = 0; s < ports_.size(); ++s) {
        for (int w = 0; w < kWritersPerServer; ++w) {
            // port and id are copied because they change with each turn of the loops. The rest is
            // held by reference, which is sound as the threads are joined before any of it goes
            // out of scope.
            writers.emplace_back([&, port = ports_[s], id = std::to_string(s) + "-" + std::to_string(w)] {
                Conn conn = connectTo(*grid_, port, "alice", "alice-pw");
                if (!conn) {
                    ++unexpected;
                    return;
                }
                for (int n = 0; n < kNames; ++n) {
                    // Everyone makes the same collections and the same object;
                    // each writer also puts an object of its own.
                    const std::string coll = home + "/c" + std::to_string(n);
                    // A writer that loses this race goes straight on to put into the collection,
                    // so the answer that the name exists must come only once the winner's
                    // collection can be used.
                    int made = makeCollection(conn.get(), coll);
                    if (made == 0)
                        ++collectionsMade;
                    else if (made != CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME)
                        ++unexpected;
                    int shared = putSmall(conn.get(), coll + "/shared", "from " + id);
                    if (shared == 0)
                        ++objectsMade;
                    else if (shared != OVERWITE_WITHOUT_FORCE_FLAG)
                        ++unexpected;
                    if (putSmall(conn.get(), coll + "/own-" + id, id) != 0) ++unexpected;
                }
            });
        }
    }
    for (auto& t : writers) t.join();
    const int writersInAll = static_cast<int>(ports_.size()) * kWritersPerServer;
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(collectionsMade.load(), kNames) << "each collection made once";
    EXPECT_EQ(objectsMade.load(), kNames) << "each shared object put once";
    EXPECT_EQ(count(*grid_, "SELECT COUNT(*) FROM collections WHERE coll_name LIKE '" + home + "/c%'"), kNames);
    EXPECT_EQ(count(*grid_, "SELECT COUNT(*) FROM data_objects WHERE data_name = 'shared'"), kNames);
    EXPECT_EQ(count(*grid_, "SELECT COUNT(*) FROM data_objects WHERE data_name LIKE 'own-%'"), kNames * writersInAll);
    // Servers that handed out one data_id twice would show here as a group of two rows, even with
    // all names right.
    EXPECT_EQ(count(*grid_,
                    "SELECT COUNT(*) FROM (SELECT data_id FROM data_objects GROUP BY data_id "
                    "HAVING COUNT(*) > 1) AS twice"),
              0);
}

TEST_F(SharedCatalogueTest, ADelayedRuleRunsOnOneServerOnly) {
    ports_.push_back(grid_->startServer());
    constexpr int kRules = 12;
    Conn conn = connectTo(*grid_, ports_[1], "bob", "bob-pw");
    ASSERT_TRUE(conn);
    // Each due rule, when run, queues one rule far ahead: running one twice
    // would queue two.
    for (int i = 0; i < kRules; ++i) {
        ExecMyRuleInp inp{};
        std::snprintf(inp.myRule, sizeof inp.myRule, "chain%d||after(0, after(86400, nop))|nop", i);
        MsParamArray* out = nullptr;
        ASSERT_EQ(rcExecMyRule(conn.get(), &inp, &out), 0);
        RecordPtr<MsParamArray> hold(out);
    }
    // The limit lies between the two kinds of rule: those due at once fall below now + 80000
    // seconds, those they queue for 86400 seconds ahead fall above it. That leaves 6400 seconds of
    // slack for slow runs.
    const std::string farAhead = "SELECT COUNT(*) FROM pending_rules WHERE CAST(exe_time AS BIGINT) > " +
                                 std::to_string(std::time(nullptr) + 80000);
    // Polls for at most 30 seconds, 300 times a tenth of a second, and stops as soon as the
    // twelfth rule has been queued.
    for (int i = 0; i < 300 && count(*grid_, farAhead) < kRules; ++i) ::usleep(100000);
    ::usleep(1500000);  // a second run, were there one, has had its turn
    EXPECT_EQ(count(*grid_, farAhead), kRules);
    // The whole table holds just the 12 rules far ahead, so each due rule has also left the queue
    // after its run.
    EXPECT_EQ(count(*grid_, "SELECT COUNT(*) FROM pending_rules"), kRules);
}

TEST_F(SharedCatalogueTest, AClientOfADeadServerGoesOnThroughAnother) {
    constexpr int kBlock = 4 * 1024 * 1024;
    const std::string home = grid_->home("alice");
    const std::string block(kBlock, 'b');
    {
        Conn conn = connectTo(*grid_, ports_[0], "alice", "alice-pw");
        ASSERT_TRUE(conn);
        ASSERT_EQ(putSmall(conn.get(), home + "/acknowledged", "kept"), 0);
        DataObjInp inp{};
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s", (home + "/half").c_str());
        // Announces two blocks, 8 MiB, of which only the first is written before the server dies,
        // so the upload is certain to be unfinished.
        inp.dataSize = 2LL * kBlock;
        inp.createMode = 0640;
        PortalOprOut* portal = nullptr;
        // The status of an opened put is the descriptor that the writes below must name; it
        // belongs to this connection.
        const int inx = _rcDataObjPut(conn.get(), &inp, nullptr, &portal);
        std::free(portal);
        clearKeyVal(&inp.condInput);
        ASSERT_GE(inx, 3);
        OpenedDataObjInp w{};
        w.l1descInx = inx;
        w.len = kBlock;
        BytesBuf bytes{kBlock, const_cast<char*>(block.data())};
        ASSERT_EQ(apiDataObjWrite(conn.get(), &w, &bytes), kBlock);
        grid_->kill9();
        EXPECT_LT(apiDataObjWrite(conn.get(), &w, &bytes), 0);
    }
    Conn other = connectTo(*grid_, ports_[1], "alice", "alice-pw");
    ASSERT_TRUE(other) << "the other server goes on";
    EXPECT_EQ(statPath(other.get(), home + "/acknowledged"), 0);
    EXPECT_LT(statPath(other.get(), home + "/half"), 0) << "no half object becomes visible";
    // This put has no force flag, so it would be refused if the dead server's upload still held
    // the name.
    ASSERT_EQ(putSmall(other.get(), home + "/half", "whole"), 0);
    EXPECT_EQ(count(*grid_, "SELECT COUNT(*) FROM data_objects WHERE data_name = 'half'"), 1);
}

TEST_F(SharedCatalogueTest, AWriterOfOneNameHoldsUpNoChangeOfOtherNames) {
    const std::string home = grid_->home("alice");
    Conn setup = connectTo(*grid_, ports_[0], "alice", "alice-pw");
    ASSERT_TRUE(setup);
    for (const char* name : {"ren", "gone", "trashed", "meta", "shared", "held"})
        ASSERT_EQ(putSmall(setup.get(), home + "/" + name, name), 0) << name;
    ASSERT_EQ(makeCollection(setup.get(), home + "/tree"), 0);
    ASSERT_EQ(putSmall(setup.get(), home + "/tree/leaf", "leaf"), 0);
    ASSERT_EQ(makeCollection(setup.get(), home + "/moved"), 0);

    // A write transaction of another session, as a put of home/held holds it.
    Db db(grid_->catalogue);
    // The transaction is given the names it holds: a change of home/held must wait for it, a
    // change of any other name must not. It stays open, writing nothing, while the cases run.
    auto hold = std::make_unique<Transaction>(db, std::vector<std::string>{home + "/held"});
    Conn other = connectTo(*grid_, ports_[1], "alice", "alice-pw");
    ASSERT_TRUE(other);
    ClientConn* c = other.get();
    // The order counts. The collection moved goes into tree before tree is removed, the group team
    // exists before bob joins it, and the resource spare before the group that takes it.
    const struct {
        const char* what;
        std::function<int()> change;
    } cases[] = {
        {"rename", [&] { return renamePath(c, home + "/ren", home + "/ren2", RENAME_DATA_OBJ); }},
        {"move of a collection", [&] { return renamePath(c, home + "/moved", home + "/tree/moved", RENAME_COLL); }},
        {"removal for good", [&] { return removeObject(c, home + "/gone", true); }},
        {"removal into the trash", [&] { return removeObject(c, home + "/trashed", false); }},
        {"removal of a collection", [&] { return removeCollection(c, home + "/tree", true, true); }},
        {"metadata", [&] { return modifyMetadata(c, "add", "-d", home + "/meta", "a", "v", ""); }},
        {"permission", [&] { return modifyAccess(c, "read", "bob", home + "/shared", false); }},
        {"a new user",
         [&] {
             return grid_->admin({"mkuser", "carol"}, "carol-pw\n");
         }},
        {"a password",
         [&] {
             return grid_->admin({"passwd", "bob"}, "bob-pw2\n");
         }},
        {"a new group",
         [&] {
             return grid_->admin({"mkgroup", "team"});
         }},
        {"a member",
         [&] {
             return grid_->admin({"addtogroup", "team", "bob"});
         }},
        {"a new resource",
         [&] {
             return grid_->admin({"mkresc", "spare", "--vault", grid_->root + "/spare"});
         }},
        {"a resource group",
         [&] {
             return grid_->admin({"mkrescgroup", "spares", "spare"});
         }},
        {"a mount point",
         [&] {
             return grid_->admin({"mkmount", home + "/mounted", grid_->root});
         }},
    };
    for (const auto& k : cases) {
        if (!hold) hold = std::make_unique<Transaction>(db, std::vector<std::string>{home + "/held"});
        // The async policy is needed: a deferred call would not start until get(), and wait_for
        // would never report it ready.
        auto done = std::async(std::launch::async, k.change);
        const bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // Without this a case that is stuck behind the held name would block done.get() for good.
        // The next turn of the loop takes the name again.
        if (!ended) hold.reset();  // lets it end before the next case
        EXPECT_TRUE(ended) << k.what << " waited for the writer of another name";
        // get() also waits for the thread to end, so the shared connection c is never used by two
        // cases at once.
        EXPECT_EQ(done.get(), 0) << k.what;
    }

    // A change of the held name itself takes its turn.
    if (!hold) hold = std::make_unique<Transaction>(db, std::vector<std::string>{home + "/held"});
    auto removal = std::async(std::launch::async, [&] { return removeObject(c, home + "/held", true); });
    // Here the time-out is the wanted result: after half a second the removal must still be
    // waiting. It shows that the transaction really holds its name, without which the cases above
    // would prove nothing.
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "the removal of the held name went before the writer was done";
    hold->commit();
    EXPECT_EQ(removal.get(), 0);
    EXPECT_NE(statPath(c, home + "/held"), 0);
}

}  // namespace
