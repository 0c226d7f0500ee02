// The login of one server of a zone to another: only a holder of the zone's
// key gets in, it then acts for the user its connection names with that
// user's rights, and the calls meant for servers stay closed to clients.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/api_table.h"
#include "grid_client.h"
#include "server/access/secret_store.h"
#include "server/catalogue/catalogue.h"
#include "server/zone/peer_auth.h"
#include "server/zone/zone_servers.h"
#include "support/fake_peer.h"

namespace {

class ZoneServerLoginTest : public ::testing::Test {
protected:
    // One grid serves all the tests of this class, held as a raw pointer that TearDownTestSuite
    // deletes. Objects put by one test stay for the next, so each test uses names of its own.
    static void SetUpTestSuite() { grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release(); }
    static void TearDownTestSuite() {
        delete grid_;
        grid_ = nullptr;
    }

    // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
    // that returns one. When loading fails, the test is marked failed and the caller goes on with
    // the store as it is.
    static SecretStore keyOf(const TestGrid& grid) {
        SecretStore store;
        std::string error;
        EXPECT_EQ(SecretStore::load(grid.root + "/secret.key", store, error), 0) << error;
        return store;
    }

    // A server login from a caller of host "tester" to the grid's server,
    // acting for alice; target says which server the caller thinks it dialled.
    static int loginAsServer(ClientConn* conn, const SecretStore& key, const TestGrid& grid, std::string& error,
                             ZoneServer target = {}) {
        if (target.address.empty()) target = {grid.host, grid.host, grid.port, 0};  // init --host 127.0.0.1
        return loginAsZoneServer(conn, key, grid.zone, {"tester", target, "alice", grid.zone}, nullptr, error);
    }

    // A connection that names alice but has not logged in.
    static Conn openAsAlice(const TestGrid& grid) {
        RErrMsg err{};
        // The user is fixed when the connection is opened, before any login. A test can then try
        // either side of the server login, or none, on the same kind of connection.
        return Conn(openConnection(grid.host.c_str(), grid.port, "alice", grid.zone.c_str(), 0, &err));
    }

    // Sends the call meant for servers on whatever connection it is given and hands back the bare
    // status. The tests compare that status for a connection logged out, logged in as a client and
    // logged in as a server.
    static int askToUnlink(ClientConn* conn, const std::string& resc, const std::string& path) {
        KeyValPair in{};
        addKeyVal(&in, RESC_NAME_KW, resc.c_str());
        addKeyVal(&in, FILE_PATH_KW, path.c_str());
        int status = procApiRequest(conn, SERVER_VAULT_UNLINK_AN, &in, nullptr, nullptr, nullptr);
        clearKeyVal(&in);
        return status;
    }

    // One text of the catalogue, read directly.
    static std::string catalogueText(const std::string& sql) {
        Db db(grid_->catalogue);
        auto s = db.prepare(sql);
        // The marker cannot be mistaken for a user name or a path, so a missing row fails a
        // comparison with a readable message.
        return s.step() ? s.text(0) : "<no row>";
    }

    static inline TestGrid* grid_ = nullptr;
};

TEST_F(ZoneServerLoginTest, TheZonesKeyLogsInAsTheNamedUser) {
    Conn conn = openAsAlice(*grid_);
    ASSERT_TRUE(conn);
    std::string error;
    ASSERT_EQ(loginAsServer(conn.get(), keyOf(*grid_), *grid_, error), 0) << error;
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s/by-a-server", grid_->home("alice").c_str());
    EXPECT_EQ(putIncluded(conn.get(), inp, "written for alice"), 0);
    EXPECT_EQ(catalogueText("SELECT owner_name FROM data_objects WHERE data_name = 'by-a-server'"), "alice");
}

TEST_F(ZoneServerLoginTest, AnotherKeyIsRefusedOnBothSides) {
    auto other = TestGrid::start({.users = {{"alice", "alice-elsewhere"}}});
    const SecretStore otherKey = keyOf(*other);
    // The server refuses a proof made with another key, and the connection stays logged out.
    {
        Conn conn = openAsAlice(*grid_);
        ASSERT_TRUE(conn);
        std::string error;
        EXPECT_EQ(loginAsServer(conn.get(), otherKey, *grid_, error), REMOTE_SERVER_AUTHENTICATION_FAILURE);
        EXPECT_EQ(askToUnlink(conn.get(), "demoResc", grid_->root + "/vault/x"), CAT_NO_ACCESS_PERMISSION);
    }
    // A caller does not go on with a server whose own proof fails.
    Conn conn = openAsAlice(*other);
    ASSERT_TRUE(conn);
    std::string error;
    EXPECT_EQ(loginAsServer(conn.get(), keyOf(*grid_), *other, error), REMOTE_SERVER_AUTHENTICATION_FAILURE);
    EXPECT_NE(error.find("does not hold the zone's key"), std::string::npos) << error;
}

// The listener's proof names its entry in the list of servers: a caller
// that meant to dial another server does not take it.
TEST_F(ZoneServerLoginTest, TheListenersProofNamesItsOwnEntry) {
    const ZoneServer elsewhere[] = {{"otherhost", grid_->host, grid_->port, 0},
                                    {grid_->host, grid_->host, grid_->port + 1, 0},
                                    {grid_->host, "127.0.0.2", grid_->port, 0}};
    for (const ZoneServer& target : elsewhere) {
        SCOPED_TRACE(target.host + " " + target.address + ":" + std::to_string(target.port));
        Conn conn = openAsAlice(*grid_);
        ASSERT_TRUE(conn);
        std::string error;
        EXPECT_EQ(loginAsServer(conn.get(), keyOf(*grid_), *grid_, error, target),
                  REMOTE_SERVER_AUTHENTICATION_FAILURE);
        EXPECT_NE(error.find("does not hold the zone's key"), std::string::npos) << error;
    }
}

TEST_F(ZoneServerLoginTest, MalformedNoncesAndProofsAreRefused) {
    Conn conn = openAsAlice(*grid_);
    ASSERT_TRUE(conn);
    const std::string nonce(64, 'a');
    void* out = nullptr;
    ASSERT_EQ(procApiRequest(conn.get(), SERVER_AUTH_REQUEST_AN, (nonce + "tester").c_str(), nullptr, &out, nullptr),
              0);
    std::free(out);
    const char* cases[] = {"", "not hex at all", "0123"};
    for (const char* answer : cases) {
        SCOPED_TRACE(answer);
        EXPECT_LT(procApiRequest(conn.get(), SERVER_AUTH_RESPONSE_AN, answer, nullptr, nullptr, nullptr), 0);
    }
    const std::string& noHost = nonce;
    const std::string controlInHost = nonce + "te\nster";
    const char* badNonces[] = {"", "short", "zz", noHost.c_str(), controlInHost.c_str()};
    for (const char* bad : badNonces) {
        SCOPED_TRACE(bad);
        out = nullptr;
        EXPECT_EQ(procApiRequest(conn.get(), SERVER_AUTH_REQUEST_AN, bad, nullptr, &out, nullptr),
                  REMOTE_SERVER_AUTH_EMPTY);
        std::free(out);
    }
}

TEST_F(ZoneServerLoginTest, VaultRemovalIsForServersAndSparesNamedFiles) {
    Conn alice = connectAs(*grid_, "alice", "alice-pw");
    ASSERT_TRUE(alice);
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s/kept", grid_->home("alice").c_str());
    ASSERT_EQ(putIncluded(alice.get(), inp, "still named"), 0);
    const std::string named = catalogueText("SELECT data_path FROM data_objects WHERE data_name = 'kept'");
    EXPECT_EQ(askToUnlink(alice.get(), "demoResc", named), CAT_INSUFFICIENT_PRIVILEGE_LEVEL);

    Conn server = openAsAlice(*grid_);
    ASSERT_TRUE(server);
    std::string error;
    ASSERT_EQ(loginAsServer(server.get(), keyOf(*grid_), *grid_, error), 0) << error;
    EXPECT_EQ(askToUnlink(server.get(), "demoResc", named), SYS_NO_PATH_PERMISSION);
    EXPECT_EQ(askToUnlink(server.get(), "noSuchResc", named), SYS_RESC_DOES_NOT_EXIST);
    std::string bytes;
    EXPECT_EQ(getIncluded(alice.get(), grid_->home("alice") + "/kept", bytes), 0);
    EXPECT_EQ(bytes, "still named");
}

// A stranger without the key whose address a zone_servers row of a host
// names: when the server dials it, the stranger relays every
// message of the server login to a connection of its own to a real server of
// the zone (the dialling server itself, or another one) and hands the
// answers back, to be logged in there as a zone server.
class RelayingStranger {
public:
    RelayingStranger(const TestGrid& grid, int relayPort) : grid_(grid), relayPort_(relayPort) {
        peer_.run([this](FakeSession& s) { relay(s); }).closeClient();
        peer_.start();
    }
    int port() const { return peer_.port(); }
    void join() { peer_.join(); }
    // What the dialling server sent after its startup.
    std::vector<FakeReceived> requests() const { return peer_.requests(); }
    std::string startup() const { return peer_.received().empty() ? "" : peer_.received()[0].record; }
    // How the real server answered each relayed step: (API number, status).
    std::vector<std::pair<int, int>> relayed() const {
        std::lock_guard<std::mutex> hold(lock_);
        return relayed_;
    }
    // Whether the relayed connection may do what only a zone server may.
    int unlinkThroughRelay(const std::string& path) {
        KeyValPair in{};
        addKeyVal(&in, RESC_NAME_KW, "demoResc");
        addKeyVal(&in, FILE_PATH_KW, path.c_str());
        const int status = procApiRequest(relay_.get(), SERVER_VAULT_UNLINK_AN, &in, nullptr, nullptr, nullptr);
        clearKeyVal(&in);
        return status;
    }

private:
    void relay(FakeSession& s) {
        RErrMsg err{};
        relay_.reset(
            openConnection(grid_.host.c_str(), relayPort_, grid_.adminUser.c_str(), grid_.zone.c_str(), 0, &err));
        FakeReceived message;
        while (relay_ && s.readMessage(&message)) {
            const int api = message.header.intInfo;
            if (api != SERVER_AUTH_REQUEST_AN && api != SERVER_AUTH_RESPONSE_AN) return;  // a user's request
            char* text = static_cast<char*>(message.unpack("STR_PI", PROT_NATIVE));
            void* out = nullptr;
            const int status = procApiRequest(relay_.get(), api, text, nullptr, &out, nullptr);
            std::free(text);
            {
                std::lock_guard<std::mutex> hold(lock_);
                relayed_.emplace_back(api, status);
            }
            FakeReply answer = FakeReply::status(status);
            if (out != nullptr) answer.record(out, "STR_PI", PROT_NATIVE);
            std::free(out);
            s.send(answer);
        }
    }

    const TestGrid& grid_;
    int relayPort_;
    FakePeer peer_;
    Conn relay_;
    mutable std::mutex lock_;
    std::vector<std::pair<int, int>> relayed_;
};

TEST_F(ZoneServerLoginTest, AStrangerRelayingTheLoginToARealServerIsRefusedAndGetsNothing) {
    const int otherServer = grid_->startServer();
    struct Case {
        const char* name;
        int relayPort;
        std::string host;   // of the resource the stranger's row is dialled for
        bool ownNonceBack;  // the relayed nonce is the real server's own
    };
    for (const Case& c : {Case{"to the dialling server", grid_->port, "elsewhere", true},
                          Case{"to another server", otherServer, "faraway", false}}) {
        SCOPED_TRACE(c.name);
        const std::string resc = c.host + "Resc";
        ASSERT_EQ(grid_->admin({"mkresc", resc, "--vault", grid_->root + "/vault-" + c.host, "--host", c.host}), 0);
        RelayingStranger stranger(*grid_, c.relayPort);
        {
            Db db(grid_->catalogue);
            enterZoneServer(db, {c.host, "127.0.0.1", stranger.port(), catalogueNow()}, catalogueNow());
        }
        Conn alice = connectAs(*grid_, "alice", "alice-pw");
        ASSERT_TRUE(alice);
        DataObjInp inp{};
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s/captured-%d", grid_->home("alice").c_str(), c.relayPort);
        addKeyVal(&inp.condInput, DEST_RESC_NAME_KW, resc.c_str());
        EXPECT_EQ(putIncluded(alice.get(), inp, "alice's private bytes"), SYS_RESC_IS_DOWN);
        stranger.join();

        for (const FakeReceived& request : stranger.requests()) {
            if (std::string(request.header.type) == KOLT_DISCONNECT_T) continue;
            EXPECT_EQ(request.header.intInfo, SERVER_AUTH_REQUEST_AN) << "nothing but the first step of the login";
        }
        EXPECT_EQ(stranger.startup().find("alice"), std::string::npos) << "the startup names no user of the server's";
        const auto relayed = stranger.relayed();
        ASSERT_FALSE(relayed.empty()) << "the stranger was dialled and relayed";
        // The dialling server refuses its own nonce at once; another server
        // answers, with a proof that names itself, which the dialling
        // server does not take for the stranger's.
        EXPECT_EQ(relayed.front().second < 0, c.ownNonceBack) << relayed.front().second;
        for (const auto& [api, status] : relayed)
            EXPECT_TRUE(api == SERVER_AUTH_REQUEST_AN || status < 0) << "the relayed login never completes";
        EXPECT_EQ(stranger.unlinkThroughRelay(grid_->root + "/vault/x"), CAT_NO_ACCESS_PERMISSION);
        Db db(grid_->catalogue);
        leaveZoneServer(db, "127.0.0.1", stranger.port());
    }
}

}  // namespace
