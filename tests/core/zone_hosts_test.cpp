// A client that names several servers of a zone connects to the first that
// answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/zone_hosts.h"
#include "support/fake_peer.h"

namespace {

TEST(ZoneHosts, AHostTextListsEntriesWithOrWithoutAPort) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::pair<std::string, int>> hosts;
    };
    const Case cases[] = {
        {"a", true, {{"a", 1247}}},
        {"a,b", true, {{"a", 1247}, {"b", 1247}}},
        {" a , b:1250 ,,", true, {{"a", 1247}, {"b", 1250}}},
        {"10.0.0.1:9", true, {{"10.0.0.1", 9}}},
        {"", true, {}},
        {"a,b:", false, {}},
        {"a,b:x", false, {}},
        {"a,b:0", false, {}},
        {"a,b:65536", false, {}},
        {"a,:80", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<ZoneHost> hosts;
        ASSERT_EQ(parseZoneHosts(c.text, 1247, hosts), c.ok);
        if (!c.ok) continue;
        std::vector<std::pair<std::string, int>> got;
        for (const ZoneHost& h : hosts) got.emplace_back(h.host, h.port);
        EXPECT_EQ(got, c.hosts);
    }
}

// Nothing listens on 127.0.0.2 and 127.0.0.3 (the peers take 127.0.0.1).
TEST(ZoneHosts, TheFirstServerThatAnswersIsTaken) {
    FakePeer peer;
    peer.start();
    const std::string port = std::to_string(peer.port());
    const std::string list = "127.0.0.2:" + port + ", 127.0.0.1";
    RErrMsg err{};
    ClientConn* conn = openZoneConnection(list.c_str(), peer.port(), "alice", "demoZone", 0, &err);
    ASSERT_NE(conn, nullptr) << err.msg;
    EXPECT_STREQ(conn->host, "127.0.0.1");
    EXPECT_EQ(conn->portNum, peer.port());
    closeConnection(conn);
    peer.join();
    EXPECT_EQ(peer.connections(), 1);
}

// A server that takes the connection and never answers it is left for the next.
TEST(ZoneHosts, AServerThatTakesTheConnectionButDoesNotAnswerIsPassedOver) {
    FakePeer silent;
    silent.answerStartup(false).start();
    FakePeer peer;
    peer.start();
    const std::string list = "127.0.0.1:" + std::to_string(silent.port()) + ",127.0.0.1";
    RErrMsg err{};
    ClientConn* conn = openZoneConnection(list.c_str(), peer.port(), "alice", "demoZone", 0, &err);
    ASSERT_NE(conn, nullptr) << err.msg;
    EXPECT_EQ(conn->portNum, peer.port());
    closeConnection(conn);
    peer.join();
    EXPECT_EQ(silent.connections(), 1);
}

TEST(ZoneHosts, WhenNoneAnswersTheErrorNamesEveryEntry) {
    FakePeer peer;  // only to have a port that nothing on 127.0.0.2/3 listens on
    const std::string port = std::to_string(peer.port());
    const std::string list = "127.0.0.2:" + port + ",127.0.0.3:" + port;
    RErrMsg err{};
    EXPECT_EQ(openZoneConnection(list.c_str(), 1247, "alice", "demoZone", 0, &err), nullptr);
    EXPECT_LT(err.status, 0);
    const std::string message = err.msg;
    EXPECT_NE(message.find("127.0.0.2:" + port), std::string::npos) << message;
    EXPECT_NE(message.find("127.0.0.3:" + port), std::string::npos) << message;

    EXPECT_EQ(openZoneConnection("a,b:x", 1247, "alice", "demoZone", 0, &err), nullptr);
    EXPECT_EQ(err.status, USER_KOLT_HOSTNAME_ERR);
}

}  // namespace
