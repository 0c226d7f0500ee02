// The login of one server of a zone to another: only a holder of the zone's
// key gets in, it then acts for the user its connection names with that
// user's rights, and the calls meant for servers stay closed to clients.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/api_table.h"
#include "grid_client.h"
#include "server/catalogue.h"
#include "server/peer_auth.h"
#include "server/secret_store.h"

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
    // No password is involved: the zone's key proves the caller, and alice comes from the opening
    // of the connection. The object put next must therefore be owned by alice and not by some
    // server account.
    ASSERT_EQ(loginAsZoneServer(conn.get(), keyOf(*grid_), grid_->zone, error), 0) << error;
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s/by-a-server", grid_->home("alice").c_str());
    EXPECT_EQ(putIncluded(conn.get(), inp, "written for alice"), 0);
    EXPECT_EQ(catalogueText("SELECT owner_name FROM data_objects WHERE data_name = 'by-a-server'"), "alice");
}

TEST_F(ZoneServerLoginTest, AnotherKeyIsRefusedOnBothSides) {
    // The second grid also has a user alice, so a refusal below is due to the key and not to an
    // unknown user.
    auto other = TestGrid::start({.users = {{"alice", "alice-elsewhere"}}});
    const SecretStore otherKey = keyOf(*other);
    // The server refuses a proof made with another key, and the connection stays logged out.
    {
        Conn conn = openAsAlice(*grid_);
        ASSERT_TRUE(conn);
        std::string error;
        EXPECT_EQ(loginAsZoneServer(conn.get(), otherKey, grid_->zone, error), REMOTE_SERVER_AUTHENTICATION_FAILURE);
        // CAT_NO_ACCESS_PERMISSION is the answer to a connection without a login. A client that
        // has logged in gets CAT_INSUFFICIENT_PRIVILEGE_LEVEL for the same call, so the code shows
        // that the failed attempt left nothing behind.
        EXPECT_EQ(askToUnlink(conn.get(), "demoResc", grid_->root + "/vault/x"), CAT_NO_ACCESS_PERMISSION);
    }
    // A caller does not go on with a server whose own proof fails.
    Conn conn = openAsAlice(*other);
    ASSERT_TRUE(conn);
    std::string error;
    // The roles are turned round: here the server holds the other key and the caller the first
    // grid's. The error text shows that it was the caller who found the server's proof wrong.
    EXPECT_EQ(loginAsZoneServer(conn.get(), keyOf(*grid_), other->zone, error), REMOTE_SERVER_AUTHENTICATION_FAILURE);
    EXPECT_NE(error.find("does not hold the zone's key"), std::string::npos) << error;
}

TEST_F(ZoneServerLoginTest, MalformedNoncesAndProofsAreRefused) {
    Conn conn = openAsAlice(*grid_);
    ASSERT_TRUE(conn);
    const std::string nonce(64, 'a');
    void* out = nullptr;
    // A well-formed nonce of 64 hex digits is accepted first, so the first bad answer below is
    // sent after a challenge has been given and not out of turn.
    ASSERT_EQ(procApiRequest(conn.get(), SERVER_AUTH_REQUEST_AN, nonce.c_str(), nullptr, &out, nullptr), 0);
    std::free(out);
    const char* cases[] = {"", "not hex at all", "0123"};
    for (const char* answer : cases) {
        SCOPED_TRACE(answer);
        EXPECT_LT(procApiRequest(conn.get(), SERVER_AUTH_RESPONSE_AN, answer, nullptr, nullptr, nullptr), 0);
    }
    const char* badNonces[] = {"", "short", "zz"};
    for (const char* bad : badNonces) {
        SCOPED_TRACE(bad);
        // Cleared on each round because a refused request may leave out untouched, and the free
        // below would then release the pointer of an earlier round again.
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
    // Takes the real path from the catalogue, so the refusals below concern a file that exists and
    // that an object still names.
    const std::string named = catalogueText("SELECT data_path FROM data_objects WHERE data_name = 'kept'");
    EXPECT_EQ(askToUnlink(alice.get(), "demoResc", named), CAT_INSUFFICIENT_PRIVILEGE_LEVEL);

    Conn server = openAsAlice(*grid_);
    ASSERT_TRUE(server);
    std::string error;
    ASSERT_EQ(loginAsZoneServer(server.get(), keyOf(*grid_), grid_->zone, error), 0) << error;
    // The server login gets past the privilege check that stopped alice, yet the file is refused
    // because the catalogue still names it. With the same path, an unknown resource gives a
    // different error.
    EXPECT_EQ(askToUnlink(server.get(), "demoResc", named), SYS_NO_PATH_PERMISSION);
    EXPECT_EQ(askToUnlink(server.get(), "noSuchResc", named), SYS_RESC_DOES_NOT_EXIST);
    std::string bytes;
    // The statuses alone would not show a file removed in spite of an error, so the content is
    // read back at the end.
    EXPECT_EQ(getIncluded(alice.get(), grid_->home("alice") + "/kept", bytes), 0);
    EXPECT_EQ(bytes, "still named");
}

}  // namespace
