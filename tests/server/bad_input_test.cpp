// Malformed, truncated and hostile input: every bad message gets an error
// status or closes only its own connection; the catalogue stays unchanged and
// the server keeps serving.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "grid_client.h"

namespace {

// Sends broken bytes and broken requests to one running server shared by the whole suite, then
// checks how it answers and that it goes on serving. Hand-built frames go out through sendBytes,
// and closedByServer waits for the connection to end; requests made after login go through the
// client library, and replyStatus reads the answer. Tests that guard the catalogue take a snapshot
// before the bad input and compare it with one taken afterwards. The server outlives the single
// test, so damage done in one carries over into the next.
class BadInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { grid = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release(); }
    static void TearDownTestSuite() { delete grid; }

    int rawSocket() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(grid->port));
        ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can't be used in a function
        // that returns a value; a failed connect is recorded and fd is returned all the same.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }
    // True when the server closes the connection (within a generous wait).
    static bool closedByServer(int fd) {
        pollfd p{fd, POLLIN, 0};
        // No event within 20 seconds, or a poll error, counts as still open.
        if (::poll(&p, 1, 20000) <= 0) return false;
        char buf[4096];
        while (true) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Anything the server sent before closing is read and dropped. An error such as a
            // reset counts as closed, just like an orderly end.
            if (n <= 0) return true;
        }
    }
    static void sendBytes(int fd, const std::string& bytes) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of killing the
        // test process with SIGPIPE.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    static std::string lengthPrefix(uint32_t n) {
        // Big-endian on the wire: 1089 goes out as the bytes 00 00 04 41.
        uint32_t be = htonl(n);
        return std::string(reinterpret_cast<char*>(&be), 4);
    }
    // The prefix counts the XML alone. msgLen and bsLen are whatever the caller claims, so a
    // header can announce a body that is never sent.
    static std::string header(const std::string& type, int msgLen, int intInfo, int bsLen = 0) {
        std::string xml = "<MsgHeader_PI>\n<type>" + type + "</type>\n<msgLen>" + std::to_string(msgLen) +
                          "</msgLen>\n<errorLen>0</errorLen>\n<bsLen>" + std::to_string(bsLen) + "</bsLen>\n<intInfo>" +
                          std::to_string(intInfo) + "</intInfo>\n</MsgHeader_PI>\n";
        return lengthPrefix(static_cast<uint32_t>(xml.size())) + xml;
    }
    // A fingerprint of the catalogue as the administrator sees it.
    std::vector<std::vector<std::string>> snapshot() {
        // A fresh login for each snapshot, so the comparison at the end of a test also shows that
        // the server still accepts new sessions.
        Conn admin = connectAs(*grid, grid->adminUser, grid->adminPassword);
        auto colls = runQuery(admin.get(), {.selects = {501, 503, 509}, .conditions = {{501, "like '/%'"}}}).rows;
        auto users = runQuery(admin.get(), {.selects = {202, 203, 209}}).rows;
        colls.insert(colls.end(), users.begin(), users.end());
        return colls;
    }
    // Reads one reply on a client connection and returns its status.
    static int replyStatus(ClientConn* conn) {
        MsgHeader h{};
        // 1 stands for "no reply could be read"; callers expect a negative status, so it fails
        // their check too.
        if (readMsgHeader(conn->sock, &h) < 0) return 1;
        BytesBuf rec{0, nullptr}, err{0, nullptr}, bs{0, nullptr};
        if (readMsgBody(conn->sock, &h, &rec, &bs, &err, conn->nimboProt) < 0) return 1;
        // free accepts null, so parts the reply did not carry need no test.
        std::free(rec.buf);
        std::free(err.buf);
        std::free(bs.buf);
        return h.intInfo;
    }

    static TestGrid* grid;
};
TestGrid* BadInputTest::grid = nullptr;

TEST_F(BadInputTest, BrokenFramesCloseOnlyTheirConnection) {
    const auto before = snapshot();
    Conn bystander = connectAs(*grid, "alice", "alice-pw");
    ASSERT_TRUE(bystander);
    // Some frames promise more than they hold: one prefix says 200 and 14 bytes follow, and a
    // startup header says 400 and 17 follow. Others have matching lengths but useless content,
    // such as the 20 bytes of garbage.
    const std::vector<std::string> frames = {
        lengthPrefix(0),
        lengthPrefix(1089),
        lengthPrefix(0xFFFFFFFFu),
        lengthPrefix(200) + "<MsgHeader_PI>",                     // truncated header
        lengthPrefix(20) + "garbage garbage garb",                // not a header
        header("KOLT_CONNECT", 900000000, 0),                     // oversized startup
        header("KOLT_CONNECT", 400, 0) + "<StartupPack_PI>\n",    // truncated startup
        header("KOLT_API_REQ", 10, 702) + "0123456789",           // request before startup
        header("KOLT_CONNECT", 30, 0) + std::string(30, '\x01'),  // startup that does not unpack
    };
    for (const std::string& frame : frames) {
        int fd = rawSocket();
        sendBytes(fd, frame);
        ::shutdown(fd, SHUT_WR);
        // The write side is already shut, so the server meets end of input right after the frame
        // and has no reason to wait for the missing rest.
        EXPECT_TRUE(closedByServer(fd)) << frame.size();
        ::close(fd);
    }
    // The established connection and new ones are served as before.
    EXPECT_EQ(statPath(bystander.get(), grid->home("alice")), 0);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(BadInputTest, LargeMessagesBeforeLoginCloseAtTheirHeader) {
    // No body follows: a server that waited for it would keep the connection.
    struct Case {
        const char* what;
        int msgLen, bsLen;
    };
    // The sizes are 32 MiB (33554432 bytes) of record and 1 MiB (1048576 bytes) of byte stream,
    // claimed one at a time so that either limit is tested alone.
    for (const Case c : {Case{"large record", 32 << 20, 0}, Case{"byte stream", 0, 1 << 20}}) {
        RErrMsg err{};
        // Opened without the password login that connectAs is given, which keeps the connection in
        // the state before login.
        Conn conn(openConnection(grid->host.c_str(), grid->port, "alice", grid->zone.c_str(), 0, &err));
        ASSERT_TRUE(conn) << c.what;
        // Unlike the broken frames, the socket is not shut for writing here, so the close can't be
        // a reaction to end of input.
        sendBytes(conn->sock, header("KOLT_API_REQ", c.msgLen, 704, c.bsLen));
        EXPECT_TRUE(closedByServer(conn->sock)) << c.what;
    }
    EXPECT_TRUE(connectAs(*grid, "alice", "alice-pw"));
}

TEST_F(BadInputTest, BadRequestsGetAnErrorAndTheConnectionGoesOn) {
    const auto before = snapshot();
    Conn conn = connectAs(*grid, "alice", "alice-pw");
    ASSERT_TRUE(conn);
    struct Case {
        const char* what;
        int apiNumber;
        std::string record;
    };
    // The truncated record needs its explicit length of 6: built from the literal alone, the
    // string would end at the first zero byte.
    const std::vector<Case> cases = {
        {"unknown API", 999, ""},
        {"query record of garbage", 702, std::string(64, '\xff')},
        {"truncated query record", 702, std::string("\0\0\0\x05\0\0", 6)},
        {"collection record without its list", 681, std::string(1088, 'a')},
        {"missing record", 633, ""},
        {"permission record of garbage", 707, "\x7f\xff\xff\xff%@#ANULLSTR$%"},
        {"unsupported API", 500, std::string(10, '\0')},
    };
    for (const Case& c : cases) {
        // An empty record is sent as no record at all, not as one of length zero.
        BytesBuf rec{static_cast<int>(c.record.size()),
                     c.record.empty() ? nullptr : const_cast<char*>(c.record.data())};
        ASSERT_EQ(sendKoltMsg(conn->sock, KOLT_API_REQ_T, c.record.empty() ? nullptr : &rec, nullptr, nullptr,
                              c.apiNumber, conn->nimboProt),
                  0);
        // The reply is taken off the socket before the next case is sent; otherwise a later case
        // would read an earlier answer.
        int status = replyStatus(conn.get());
        EXPECT_LT(status, 0) << c.what;
        EXPECT_NE(status, 1) << c.what << ": no reply";
    }
    EXPECT_EQ(makeCollection(conn.get(), grid->home("alice") + "/still-fine"), 0);
    // The probe collection has to go again, or the final snapshot would differ from the first.
    ASSERT_EQ(removeCollection(conn.get(), grid->home("alice") + "/still-fine", true, false), 0);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(BadInputTest, HostileConditionTextsChangeNothing) {
    const auto before = snapshot();
    Conn conn = connectAs(*grid, "alice", "alice-pw");
    const char* texts[] = {
        "= ''; DELETE FROM collections; --'",
        "= 'x' UNION SELECT password FROM users --",
        "= 'x'); DROP TABLE users; --",
        "like '%' /*",
        "= '\\'' OR ''='",
        "||",
        "= 'a' || ; DELETE FROM access",
    };
    for (const char* t : texts) {
        QueryResult r = runQuery(conn.get(), {.selects = {501}, .conditions = {{501, t}}});
        // Two outcomes pass: the text is refused, or it runs as a plain condition that matches
        // nothing.
        EXPECT_TRUE(r.status == CAT_INVALID_ARGUMENT || r.status == CAT_NO_ROWS_FOUND) << t << " " << r.status;
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(BadInputTest, XmlProtocolGarbageIsRefused) {
    setenv("nimboProt", "1", 1);
    Conn conn = connectAs(*grid, "alice", "alice-pw");
    // Cleared before the first ASSERT, which could leave the test early and let the variable reach
    // later connections of this process.
    unsetenv("nimboProt");
    ASSERT_TRUE(conn);
    // The bodies below are sent with protocol 1, so the connection must really have taken it up.
    ASSERT_EQ(conn->nimboProt, 1);
    const std::string bodies[] = {
        "<GenQueryInp_PI><maxRows>abc",
        "<GenQueryInp_PI>\n<maxRows>999999999999999999999999999999999999999999999999999999999999999999</maxRows>\n",
        std::string(2000, '<'),
    };
    for (const std::string& body : bodies) {
        BytesBuf rec{static_cast<int>(body.size()), const_cast<char*>(body.data())};
        ASSERT_EQ(sendKoltMsg(conn->sock, KOLT_API_REQ_T, &rec, nullptr, nullptr, 702, 1), 0);
        EXPECT_LT(replyStatus(conn.get()), 0);
    }
    // A well-formed XML query still works on the same connection.
    EXPECT_EQ(
        runQuery(conn.get(), {.selects = {501}, .conditions = {{501, "='" + grid->home("alice") + "'"}}}).rows.size(),
        1u);
}

}  // namespace
