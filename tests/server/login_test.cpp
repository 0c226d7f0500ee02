// Startup, login and password change against a real nimbo-server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/scramble.h"
#include "grid_client.h"

namespace {

// Drives a server from the client side and checks its answers at the stages of a session: startup,
// login, requests and password change. The LoginTest cases share one grid, started once for the
// suite, so accounts and collections left by one test are still there in the next, and names must
// not clash. The LoginTimeout and LoginAbuse tests start grids for themselves, which keeps changed
// settings, crowds and failed logins away from the others. openConnection does the startup alone
// and leaves the login to the caller, whereas connectAs does both.
class LoginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // release hands the grid to the static pointer, so nothing frees it until
        // TearDownTestSuite deletes it after the suite's last test.
        grid = TestGrid::start({.users = {{"alice", "alice-pw-1"}, {"bob", "bob-pw-1"}}}).release();
    }
    static void TearDownTestSuite() { delete grid; }
    static TestGrid* grid;
};
TestGrid* LoginTest::grid = nullptr;

TEST_F(LoginTest, LoginOutcomes) {
    struct Case {
        const char* user;
        const char* password;
        int expected;
    };
    const Case cases[] = {
        {"alice", "alice-pw-1", 0},
        {"nimboadmin", "grid-admin-secret", 0},
        {"alice", "wrong", CAT_INVALID_AUTHENTICATION},
        {"alice", "", CAT_INVALID_AUTHENTICATION},
        {"nobody", "x", CAT_INVALID_AUTHENTICATION},  // as a wrong password of a known user
    };
    for (const Case& c : cases) {
        // 1 is none of the expected results, so a status that was never set shows up as a failure.
        int status = 1;
        Conn conn = connectAs(*grid, c.user, c.password, &status);
        EXPECT_EQ(status, c.expected) << c.user << "/" << c.password;
        // A connection must come back exactly when the login succeeded; a refused login yields
        // null.
        EXPECT_EQ(conn != nullptr, c.expected == 0);
    }
}

TEST_F(LoginTest, NativeAndXmlConnectionsServeAlike) {
    for (const char* protocol : {"0", "1"}) {
        // The variable applies to the whole process, so it is removed as soon as the connection
        // stands; otherwise later tests would connect with it too.
        setenv("nimboProt", protocol, 1);
        Conn conn = connectAs(*grid, "alice", "alice-pw-1");
        unsetenv("nimboProt");
        ASSERT_TRUE(conn) << protocol;
        // Shows that the setting took effect. Without this check both passes could run over the
        // same protocol unnoticed.
        EXPECT_EQ(conn->nimboProt, std::atoi(protocol));
        // The protocol is part of the name because both passes run on the same grid, where the
        // first collection still exists in the second pass.
        const std::string coll = grid->home("alice") + "/by-protocol-" + protocol;
        EXPECT_EQ(makeCollection(conn.get(), coll), 0) << protocol;
        QueryResult r = runQuery(conn.get(), {.selects = {501, 503}, .conditions = {{501, "='" + coll + "'"}}});
        EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{coll, "alice"}})) << protocol;
        KoltObjStat st{};
        EXPECT_EQ(statPath(conn.get(), coll, &st), 0) << protocol;
        EXPECT_EQ(st.objType, 2) << protocol;
    }
}

TEST_F(LoginTest, RequestsBeforeLoginAreRefused) {
    RErrMsg err{};
    // Startup without a login: the connection exists, but the server does not yet accept requests
    // from it.
    Conn conn(openConnection(grid->host.c_str(), grid->port, "alice", grid->zone.c_str(), 0, &err));
    ASSERT_TRUE(conn);
    QueryResult r = runQuery(conn.get(), {.selects = {501}, .conditions = {{501, "like '/%'"}}});
    EXPECT_EQ(r.status, CAT_NO_ACCESS_PERMISSION);
    EXPECT_EQ(makeCollection(conn.get(), grid->home("alice") + "/early"), CAT_NO_ACCESS_PERMISSION);
    // The connection stays usable: the login still works.
    EXPECT_EQ(loginWithPassword(conn.get(), "alice-pw-1"), 0);
    EXPECT_EQ(makeCollection(conn.get(), grid->home("alice") + "/after-login"), 0);
}

TEST_F(LoginTest, ResponseToAnotherChallengeFails) {
    // A response computed for one challenge does not pass a second one.
    RErrMsg err{};
    Conn conn(openConnection(grid->host.c_str(), grid->port, "bob", grid->zone.c_str(), 0, &err));
    ASSERT_TRUE(conn);
    authRequestOut* challenge = nullptr;
    ASSERT_EQ(rcAuthRequest(conn.get(), &challenge), 0);
    for (int i = 0; i < CHALLENGE_LEN; ++i) EXPECT_NE(challenge->challenge[i], 0) << "zero byte at " << i;
    freeRecord(challenge);
    char response[RESPONSE_LEN];
    // The response is the same filler whatever the challenge was, so the server has to refuse it
    // like a wrong password.
    std::memset(response, 7, sizeof response);
    // The account is given as user#zone. The request points into name and response, so both must
    // live until the second call is done.
    std::string name = "bob#" + grid->zone;
    authResponseInp in{response, name.data()};
    EXPECT_EQ(rcAuthResponse(conn.get(), &in), CAT_INVALID_AUTHENTICATION);
    // No challenge pending any more: a replay fails as well.
    EXPECT_EQ(rcAuthResponse(conn.get(), &in), CAT_INVALID_AUTHENTICATION);
}

TEST_F(LoginTest, ProxyLoginNeedsAnAdministrator) {
    RErrMsg err{};
    // bob connects on behalf of alice. The startup succeeds and his password is right, so the
    // refusal comes at the login and concerns his rights, not his password.
    Conn asAlice(
        _rcConnect(grid->host.c_str(), grid->port, "bob", grid->zone.c_str(), "alice", grid->zone.c_str(), &err, 0, 0));
    ASSERT_TRUE(asAlice);
    EXPECT_EQ(loginWithPassword(asAlice.get(), "bob-pw-1"), CAT_INSUFFICIENT_PRIVILEGE_LEVEL);

    // Same arrangement with the administrator in front: the password belongs to the connecting
    // user, not to alice.
    Conn byAdmin(_rcConnect(grid->host.c_str(), grid->port, "nimboadmin", grid->zone.c_str(), "alice",
                            grid->zone.c_str(), &err, 0, 0));
    ASSERT_TRUE(byAdmin);
    ASSERT_EQ(loginWithPassword(byAdmin.get(), "grid-admin-secret"), 0);
    // Requests run as alice: her new collection is owned by her.
    ASSERT_EQ(makeCollection(byAdmin.get(), grid->home("alice") + "/by-proxy"), 0);
    KoltObjStat st{};
    ASSERT_EQ(statPath(byAdmin.get(), grid->home("alice") + "/by-proxy", &st), 0);
    EXPECT_STREQ(st.ownerName, "alice");
}

TEST_F(LoginTest, UnknownZoneIsRefusedAtStartup) {
    RErrMsg err{};
    // The zone is judged before a password is sent: no connection comes back, and err.status holds
    // the reason.
    Conn conn(openConnection(grid->host.c_str(), grid->port, "alice", "otherZone", 0, &err));
    EXPECT_FALSE(conn);
    EXPECT_EQ(err.status, CAT_INVALID_ZONE);
}

// A connection to the grid that sends nothing; reads on it give up after
// guardSeconds, so that a test fails rather than hangs.
int silentConnection(const TestGrid& grid, int guardSeconds = 30) {
    int sock = rawConnection(grid);
    if (sock < 0) return -1;
    timeval guard{guardSeconds, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    return sock;
}

// True when the server closes the connection without a word.
bool closedByServer(int sock) {
    char byte = 0;
    // recv returns 0 only when the peer has closed in an orderly way. A byte from the server gives
    // 1, and a reset or the expired guard gives -1, so both count as not closed.
    return ::recv(sock, &byte, 1, 0) == 0;
}

TEST(LoginTimeout, SilentStrangersAreDisconnectedLoggedInClientsMayIdle) {
    std::unique_ptr<TestGrid> grid = TestGrid::start({.users = {{"alice", "alice-pw-1"}}});
    grid->stop();
    // The temporary stream is closed at the end of the statement, so the line is in the file
    // before the restart. Append mode keeps the settings already there.
    std::ofstream(grid->root + "/nimbo-server.conf", std::ios::app) << "loginTimeout=1\n";
    grid->restart();

    int sock = silentConnection(*grid);
    ASSERT_GE(sock, 0);
    EXPECT_TRUE(closedByServer(sock));
    ::close(sock);

    Conn conn = connectAs(*grid, "alice", "alice-pw-1");
    ASSERT_TRUE(conn);
    // Idles for 1.5 s, longer than the login timeout of 1 s, to show that the limit no longer
    // applies after the login.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(statPath(conn.get(), grid->home("alice")), 0);
}

TEST(LoginTimeout, AConnectionThatSendsNothingIsDroppedLongBeforeTheLoginTimeout) {
    std::unique_ptr<TestGrid> grid = TestGrid::start({.users = {{"alice", "alice-pw-1"}}});  // login timeout 30 s
    RErrMsg err{};
    // Opened before the silent connection, so it has already waited longer by the time that one is
    // dropped.
    Conn startedUp(openConnection(grid->host.c_str(), grid->port, "alice", grid->zone.c_str(), 0, &err));
    ASSERT_TRUE(startedUp);
    // The guard of 20 s lies below the login timeout of 30 s. If that timeout were what closed the
    // connection, recv would give up first and the test would fail.
    int sock = silentConnection(*grid, 20);
    ASSERT_GE(sock, 0);
    EXPECT_TRUE(closedByServer(sock));
    ::close(sock);
    // A connection that sent its startup still has its time to log in.
    EXPECT_EQ(loginWithPassword(startedUp.get(), "alice-pw-1"), 0);
}

TEST(LoginAbuse, SilentStrangersNeverKeepAClientOut) {
    std::unique_ptr<TestGrid> grid = TestGrid::start({.users = {{"alice", "alice-pw-1"}, {"bob", "bob-pw-1"}}});
    // bob logs in before the crowd arrives and alice after it, so the test covers both keeping a
    // session and getting a new one.
    Conn bob = connectAs(*grid, "bob", "bob-pw-1");
    ASSERT_TRUE(bob);
    // More strangers than the server has places for connections.
    std::vector<int> crowd;
    // The sockets stay open and silent until the end of the test, so places can become free only
    // if the server drops some of them.
    for (int i = 0; i < 600; ++i) {
        crowd.push_back(silentConnection(*grid));
        ASSERT_GE(crowd.back(), 0) << i;
    }
    int status = 1;
    Conn alice = connectAs(*grid, "alice", "alice-pw-1", &status);
    EXPECT_EQ(status, 0);
    if (alice) {
        EXPECT_EQ(statPath(alice.get(), grid->home("alice")), 0);
    }
    EXPECT_EQ(statPath(bob.get(), grid->home("bob")), 0);  // logged-in clients are never the ones dropped
    for (int fd : crowd) ::close(fd);
}

TEST(LoginAbuse, FailedLoginsAreAnsweredEverSlowerAndLoggedWithThePeer) {
    std::unique_ptr<TestGrid> grid = TestGrid::start({.users = {{"alice", "alice-pw-1"}}});
    grid->stop();
    // The lines searched for below are notices, so the log level has to let them through.
    std::ofstream(grid->root + "/nimbo-server.conf", std::ios::app) << "logLevel=LOG_NOTICE\n";
    grid->restart();
    int status = 0;
    for (int i = 0; i < 3; ++i) {
        connectAs(*grid, "alice", "wrong-pw", &status);
        EXPECT_EQ(status, CAT_INVALID_AUTHENTICATION);
    }
    // The right password still gets in after three failures and ends the run, so the failure that
    // follows is number one again.
    EXPECT_TRUE(connectAs(*grid, "alice", "alice-pw-1"));  // and the count starts afresh
    connectAs(*grid, "alice", "wrong-pw", &status);
    EXPECT_EQ(status, CAT_INVALID_AUTHENTICATION);

    // "NOTICE: login of alice#demoZone from 127.0.0.1:PORT failed (N in a row), answered after MS ms"
    const std::string failure = "NOTICE: login of alice#demoZone from 127.0.0.1:";
    std::vector<std::string> logged;
    std::ifstream log(grid->logPath);
    for (std::string line; std::getline(log, line);) {
        const size_t at = line.find(failure);
        int port = 0, inARow = 0, waited = 0, end = 0;
        // The find result is tested first, as npos must not be used as an offset. %n is not
        // counted in the return value, hence 3 for three numbers; end stays 0 unless the text up
        // to the closing ms matched. A line ending in "failed (2 in a row), answered after 1000
        // ms" becomes "2: 1000".
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at + failure.size(), "%d failed (%d in a row), answered after %d ms%n", &port,
                        &inARow, &waited, &end) == 3 &&
            end > 0)
            logged.push_back(std::to_string(inARow) + ": " + std::to_string(waited));
    }
    // Three failures with doubling waits, then the one after the successful login, back at 500 ms.
    EXPECT_EQ(logged, (std::vector<std::string>{"1: 500", "2: 1000", "3: 2000", "1: 500"}));
}

// A wrong password for alice on the server at port: the status of the login.
int guessOn(const TestGrid& grid, int port) {
    RErrMsg err{};
    Conn conn(openConnection(grid.host.c_str(), port, "alice", grid.zone.c_str(), 0, &err));
    // If the startup already fails, its status is returned instead, so the caller's comparison
    // shows that reason.
    return conn ? loginWithPassword(conn.get(), "wrong-pw") : err.status;
}

TEST(LoginAbuse, ParallelGuessesOnTwoServersShareOneBudgetOfTheAccount) {
    std::unique_ptr<TestGrid> grid = TestGrid::start({.users = {{"alice", "alice-pw-1"}}});
    // The second server belongs to the same grid, so both have to count failures for alice
    // together.
    const int ports[] = {grid->port, grid->startServer()};
    ASSERT_EQ(guessOn(*grid, ports[0]), CAT_INVALID_AUTHENTICATION);  // the next check waits 0.5 s
    const auto start = std::chrono::steady_clock::now();
    // Filled with 0, the status of a successful login, so a guess that left no result fails the
    // comparison.
    std::vector<int> statuses(4, 0);
    std::vector<std::thread> guessers;
    // Guesses 0 and 2 go to the first server, 1 and 3 to the second. Each thread writes just its
    // own element, and i is captured by value because the loop goes on changing it.
    for (int i = 0; i < 4; ++i) guessers.emplace_back([&, i] { statuses[i] = guessOn(*grid, ports[i % 2]); });
    for (auto& guesser : guessers) guesser.join();
    EXPECT_EQ(statuses, std::vector<int>(4, CAT_INVALID_AUTHENTICATION));
    // The four were checked one at a time, each after the wait of the
    // failure before it: 0.5, 1, 2 and 4 s.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500 + 1000 + 2000 + 4000));
    EXPECT_TRUE(connectAs(*grid, "alice", "alice-pw-1"));
}

// Sends the new password scrambled with the old one, not in the clear. The caller must therefore
// pass the account's current password; the result is the status of the server.
int changePassword(ClientConn* conn, const std::string& user, const std::string& oldPw, const std::string& newPw) {
    char scrambled[MAX_PASSWORD_LEN + 1] = {};
    scramblePasswordForChange(newPw.c_str(), oldPw.c_str(), scrambled);
    std::string args[10] = {"userpw", user, "password", scrambled, "", "", "", "", "", ""};
    userAdminInp in{};
    // Treats the fields from arg0 on as an array, which relies on ten char pointers lying next to
    // each other in the struct. args owns the texts and outlives the call.
    char** slots = &in.arg0;
    for (int i = 0; i < 10; ++i) slots[i] = args[i].data();
    return apiUserAdmin(conn, &in);
}

TEST_F(LoginTest, PasswordChange) {
    // A user of her own, so that the passwords of alice and bob stay as the other tests expect
    // them.
    grid->addUser("carol", "carol-old-pw");
    Conn carol = connectAs(*grid, "carol", "carol-old-pw");
    ASSERT_TRUE(carol);
    // Short (padded) and long (unpadded) new passwords.
    for (const std::string next : {"short-new", "a-much-longer-new-password-of-40-chars!!"}) {
        // Being static, current is initialised once and keeps its value between passes: the second
        // pass starts from short-new, not from carol-old-pw.
        static std::string current = "carol-old-pw";
        ASSERT_EQ(changePassword(carol.get(), "carol", current, next), 0) << next;
        int status = 1;
        EXPECT_TRUE(connectAs(*grid, "carol", next, &status)) << next;
        EXPECT_EQ(status, 0);
        // The old password must stop working as soon as the new one is accepted.
        connectAs(*grid, "carol", current, &status);
        EXPECT_EQ(status, CAT_INVALID_AUTHENTICATION);
        current = next;
        // The next change, and the attempt on bob after the loop, run on a session opened with the
        // new password.
        carol = connectAs(*grid, "carol", next);
        ASSERT_TRUE(carol);
    }
    // Another user's password: only an administrator.
    EXPECT_EQ(changePassword(carol.get(), "bob", "a-much-longer-new-password-of-40-chars!!", "stolen"),
              CAT_NO_ACCESS_PERMISSION);
    // bob's own password must still work, which shows that the refused change left his account as
    // it was.
    int status = 1;
    connectAs(*grid, "bob", "bob-pw-1", &status);
    EXPECT_EQ(status, 0);
}

}  // namespace
