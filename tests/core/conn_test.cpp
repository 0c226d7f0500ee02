/*
 * Tests the client's message framing and its connection set-up. The framing tests mostly use a
 * local socket pair and play both ends from one thread, relying on the kernel to buffer short
 * writes until they are read. The connection tests run openConnection() and its helpers against a
 * scripted peer, which is started before the client connects and joined before its recorded
 * messages are examined. Several tests change process-wide state, namely environment variables, a
 * signal handler, the log level, the connect limit and the connect() counter, and put it back so
 * that later tests are unaffected.
 */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/api.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "core/msg.h"
#include "core/record_free.h"
#include "support/fake_peer.h"

// Counts connect() calls to one port, to see the client's attempts against a
// port that refuses.
namespace {
// Port whose connect() calls are counted. The test stores it before connecting and sets it back to
// 0 afterwards. Both values are atomic because connect() may be called from more than one thread.
std::atomic<int> watchedPort{0};
std::atomic<int> watchedAttempts{0};
}  // namespace

// Being defined in the test program, this connect() is found before the C library's by the dynamic
// linker, so the client's own calls pass through it. It counts matching calls and then forwards
// them unchanged, which keeps the result and errno those of the real function.
extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
    using ConnectFn = int (*)(int, const sockaddr*, socklen_t);
    // RTLD_NEXT skips this definition and finds the next one; calling connect() by name here would
    // recurse for ever. The static makes the lookup happen once.
    static ConnectFn realConnect = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
    // The family is tested before the cast, since only an AF_INET address has the sockaddr_in
    // layout. The port is stored in network order and must be converted before it is compared.
    if (addr != nullptr && addr->sa_family == AF_INET &&
        ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port) == watchedPort.load()) {
        watchedAttempts++;
    }
    return realConnect(fd, addr, len);
}

namespace {

// Owns two connected stream sockets and closes them on scope exit. A value of -1 means that the
// end is not open, and the destructor skips it.
struct SocketPair {
    int client = -1;
    int server = -1;
    SocketPair() {
        int fds[2];
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and gtest
        // does not allow that in a constructor.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        client = fds[0];
        server = fds[1];
    }
    ~SocketPair() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
    void closeServer() {
        close(server);
        // Without this reset the destructor would close the same number again, and by then it
        // could belong to another open descriptor.
        server = -1;
    }
};

// Sends everything in one write(), so it suits only short data that fits the socket buffer. A
// failed ASSERT here leaves this helper but not the calling test, which goes on.
void writeAll(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Gives the four bytes of a length or integer in network order, for example 200 becomes 00 00 00
// C8. The explicit size 4 keeps the zero bytes in the string.
std::string bigEndian(uint32_t value) {
    uint32_t net = htonl(value);
    return std::string(reinterpret_cast<const char*>(&net), 4);
}

// Builds the wire form of a header: a four-byte length, then the header packed as XML. The three
// part lengths are taken as given and not checked against a body, which lets the tests announce
// parts that are too long or never arrive.
std::string framedHeader(const char* type, int msgLen, int errorLen, int bsLen, int intInfo) {
    MsgHeader header{};
    std::snprintf(header.type, sizeof(header.type), "%s", type);
    header.msgLen = msgLen;
    header.errorLen = errorLen;
    header.bsLen = bsLen;
    header.intInfo = intInfo;
    std::string xml = packRecordBytes(&header, "MsgHeader_PI", PROT_XML);
    return bigEndian(static_cast<uint32_t>(xml.size())) + xml;
}

// Collects what is already queued on the socket. MSG_DONTWAIT makes recv() fail instead of
// blocking once the queue is empty, which ends the loop, so bytes sent later are not seen.
std::string drain(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Sets an environment variable for one scope, or unsets it when value is null, and restores the
// earlier state at the end. Whether it existed is kept apart from its text, so a variable that was
// set but empty comes back as empty rather than unset.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            // Copied into a string, because the pointer from getenv() may become invalid once
            // setenv() or unsetenv() changes the variable.
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvGuard() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// Finds a port that refuses connections. The port field is zero, so bind() lets the kernel choose
// a free one, and getsockname() reads back the choice. The socket is closed without ever
// listening.
int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << "no free loopback port";
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Unpacks the first message the peer received, which must be the startup record; it is read as XML
// whatever protocol the API bodies use. Returns null if nothing was received. The caller releases
// the result with std::free().
StartupPack* startupOf(const FakePeer& peer) {
    auto received = peer.received();
    EXPECT_FALSE(received.empty());
    if (received.empty()) return nullptr;
    EXPECT_STREQ(received[0].header.type, "KOLT_CONNECT");
    return static_cast<StartupPack*>(received[0].unpack("StartupPack_PI", PROT_XML));
}

// ---- framing -----------------------------------------------------------------

TEST(MsgFraming, HeaderLengthOutOfRangeIsRefusedBeforeReadingOn) {
    // Zero, 1089 and 0xFFFFFFFF, which is -1 as a signed int, cover both sides of the accepted
    // range. An unsigned-only or signed-only comparison could let one of them through.
    for (uint32_t badLen : {0u, 1089u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(badLen);
        SocketPair pair;
        writeAll(pair.server, bigEndian(badLen) + "rest");
        MsgHeader header{};
        EXPECT_EQ(readMsgHeader(pair.client, &header), SYS_HEADER_READ_LEN_ERR);
        // The reader must have taken only the four length bytes, so the following text is still
        // queued.
        EXPECT_EQ(drain(pair.client), "rest");
    }
}

// The parts have the distinct lengths 5, 4 and 3, so a mix-up shows in the header. Both calls take
// record, stream, error in that order, and all three have the same pointer type, so the compiler
// would not notice a swap.
TEST(MsgFraming, MessageRoundTripKeepsEveryPart) {
    SocketPair pair;
    BytesBuf record{5, const_cast<char*>("<r/>\n")};
    BytesBuf error{3, const_cast<char*>("err")};
    BytesBuf stream{4, const_cast<char*>("\x00\x01\x02\x03")};
    ASSERT_EQ(sendKoltMsg(pair.client, KOLT_API_REQ_T, &record, &stream, &error, 702, PROT_NATIVE), 0);

    MsgHeader header{};
    ASSERT_EQ(readMsgHeader(pair.server, &header), 0);
    EXPECT_STREQ(header.type, "KOLT_API_REQ");
    EXPECT_EQ(header.msgLen, 5);
    EXPECT_EQ(header.errorLen, 3);
    EXPECT_EQ(header.bsLen, 4);
    EXPECT_EQ(header.intInfo, 702);
    BytesBuf inRecord{0, nullptr}, inError{0, nullptr}, inStream{0, nullptr};
    ASSERT_EQ(readMsgBody(pair.server, &header, &inRecord, &inStream, &inError, PROT_NATIVE), 0);
    EXPECT_EQ(std::string(static_cast<char*>(inRecord.buf), inRecord.buflen), "<r/>\n");
    EXPECT_EQ(std::string(static_cast<char*>(inError.buf), inError.buflen), "err");
    // The stream starts with a zero byte, so the expected string needs its length of 4; built from
    // the literal alone it would be empty.
    EXPECT_EQ(std::string(static_cast<char*>(inStream.buf), inStream.buflen), std::string("\x00\x01\x02\x03", 4));
    // The body reader allocated these buffers, as they started out null, and the caller has to
    // free them.
    std::free(inRecord.buf);
    std::free(inError.buf);
    std::free(inStream.buf);
}

// The type has 17 characters. Sending still succeeds, and the receiver sees an empty type instead
// of a shortened one that might match another.
TEST(MsgFraming, TooLongTypeLeavesTheSlotEmpty) {
    SocketPair pair;
    ASSERT_EQ(sendKoltMsg(pair.client, "KOLT_TYPE_OF_17CH", nullptr, nullptr, nullptr, 0, PROT_XML), 0);
    MsgHeader header{};
    ASSERT_EQ(readMsgHeader(pair.server, &header), 0);
    EXPECT_STREQ(header.type, "");
}

// Each part has its own error code, used both when the data ends early and when the announced
// length is above the bound. In the first case the header promises 100 bytes, 10 arrive, and the
// read ends with the record's code.
TEST(MsgFraming, BodyReadFailures) {
    struct Case {
        const char* name;
        int msgLen, errorLen, bsLen;
        std::string sent;  // what follows the header before the peer closes
        int expected;
    };
    const Case cases[] = {
        {"record cut short", 100, 0, 0, "0123456789", SYS_HEADER_READ_LEN_ERR},
        {"error cut short", 0, 50, 0, "abc", SYS_READ_MSG_BODY_LEN_ERR},
        {"stream cut short", 0, 0, 20, "xy", SYS_READ_MSG_BODY_INPUT_ERR},
        {"record above the bound", MAX_RECORD_PART_LEN + 1, 0, 0, "", SYS_HEADER_READ_LEN_ERR},
        {"error above the bound", 0, MAX_ERROR_PART_LEN + 1, 0, "", SYS_READ_MSG_BODY_LEN_ERR},
        {"stream above the bound", 0, 0, MAX_BS_PART_LEN + 1, "", SYS_READ_MSG_BODY_INPUT_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        writeAll(pair.server, framedHeader("KOLT_API_REPLY", c.msgLen, c.errorLen, c.bsLen, 0) + c.sent);
        // Closing the sending end makes a short read meet end of file; with it open, the read
        // would wait for the missing bytes and the test would hang.
        pair.closeServer();
        MsgHeader header{};
        ASSERT_EQ(readMsgHeader(pair.client, &header), 0);
        BytesBuf record{0, nullptr}, error{0, nullptr}, stream{0, nullptr};
        EXPECT_EQ(readMsgBody(pair.client, &header, &record, &stream, &error, PROT_NATIVE), c.expected);
        // After a failure no buffer may be left behind, since the caller would not know that it
        // has to free one.
        EXPECT_EQ(record.buf, nullptr);
        EXPECT_EQ(error.buf, nullptr);
        EXPECT_EQ(stream.buf, nullptr);
    }
}

// A header that announces three record bytes needs somewhere to put them, so a null record buffer
// is an error. A null header gets the same code.
TEST(MsgFraming, BodyPartWithoutBufferIsRefused) {
    SocketPair pair;
    writeAll(pair.server, framedHeader("KOLT_API_REPLY", 3, 0, 0, 0) + "abc");
    MsgHeader header{};
    ASSERT_EQ(readMsgHeader(pair.client, &header), 0);
    EXPECT_EQ(readMsgBody(pair.client, &header, nullptr, nullptr, nullptr, PROT_NATIVE), SYS_READ_MSG_BODY_INPUT_ERR);
    EXPECT_EQ(readMsgBody(pair.client, nullptr, nullptr, nullptr, nullptr, PROT_NATIVE), SYS_READ_MSG_BODY_INPUT_ERR);
}

// On entry buflen is the capacity, 16, and on return the number of bytes received, 3. The null
// record and error buffers are accepted here because their announced lengths are zero.
TEST(MsgFraming, ByteStreamBufferIsReusedWhenLargeEnough) {
    SocketPair pair;
    writeAll(pair.server, framedHeader("KOLT_API_REPLY", 0, 0, 3, 0) + "abc");
    MsgHeader header{};
    ASSERT_EQ(readMsgHeader(pair.client, &header), 0);
    BytesBuf stream{16, std::malloc(16)};
    void* original = stream.buf;
    ASSERT_EQ(readMsgBody(pair.client, &header, nullptr, &stream, nullptr, PROT_NATIVE), 0);
    EXPECT_EQ(stream.buf, original);
    EXPECT_EQ(stream.buflen, 3);
    EXPECT_EQ(std::memcmp(stream.buf, "abc", 3), 0);
    std::free(stream.buf);
}

// Writing to a closed peer raises SIGPIPE by default, which would end the whole test program, so
// merely reaching the comparison is part of the check. EXPECT_LE also accepts a code from which an
// errno has been subtracted.
TEST(MsgFraming, WritingToAClosedPeerFailsWithoutASignal) {
    SocketPair pair;
    pair.closeServer();
    EXPECT_LE(sendKoltMsg(pair.client, KOLT_API_REQ_T, nullptr, nullptr, nullptr, 0, PROT_NATIVE),
              SYS_HEADER_WRITE_LEN_ERR);
    EXPECT_LE(sendRawInt32(pair.client, 1), SYS_HEADER_WRITE_LEN_ERR);
}

// An empty handler is needed: ignoring the signal with SIG_IGN would not interrupt recv(), and the
// default action would end the process.
void ignoreSignal(int) {}

TEST(MsgFraming, InterruptedReadGoesOn) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;  // no SA_RESTART: a blocked recv returns EINTR
    struct sigaction previous {};
    sigaction(SIGUSR1, &action, &previous);
    SocketPair pair;
    std::atomic<int> got{-1};
    std::thread reader([&] {
        char buf[8];
        got = sockReadAll(pair.client, buf, sizeof(buf));
    });
    // Gives the reader time to block in recv(), so that the signal interrupts a waiting call. The
    // data is written only after the signal, so a result of 8 means the read was resumed.
    usleep(20000);
    pthread_kill(reader.native_handle(), SIGUSR1);
    usleep(20000);
    writeAll(pair.server, "12345678");
    reader.join();
    // Restored only after the join, when the reader can no longer be hit by the signal.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(got.load(), 8);
}

TEST(MsgFraming, RawIntegersAreFourBigEndianBytes) {
    SocketPair pair;
    ASSERT_EQ(sendRawInt32(pair.client, SYS_CLI_TO_SVR_COLL_STAT_REPLY), 0);
    // The constant is 99999997, or 0x05F5E0FD, sent with the highest byte first.
    EXPECT_EQ(drain(pair.server), std::string("\x05\xF5\xE0\xFD", 4));
    writeAll(pair.server, bigEndian(0x01020304));
    int value = 0;
    ASSERT_EQ(readRawInt32(pair.client, &value), 0);
    EXPECT_EQ(value, 0x01020304);
}

// Redaction goes by field: the response and arg3 values must vanish, while the user name and arg1
// in the same records must stay readable.
TEST(MsgFraming, TracesRedactSecretFields) {
    const std::string xml =
        "<authResponseInp_PI>\n<response>c2VjcmV0</response>\n<username>alice#z</username>\n</authResponseInp_PI>\n"
        "<userAdminInp_PI>\n<arg0>userpw</arg0>\n<arg1>alice</arg1>\n<arg2>password</arg2>\n<arg3>Xy9z</arg3>\n"
        "</userAdminInp_PI>\n";
    std::string redacted = redactSecretFields(xml);
    EXPECT_EQ(redacted.find("c2VjcmV0"), std::string::npos);
    EXPECT_EQ(redacted.find("Xy9z"), std::string::npos);
    EXPECT_NE(redacted.find("<username>alice#z</username>"), std::string::npos);
    EXPECT_NE(redacted.find("<arg1>alice</arg1>"), std::string::npos);
}

// ---- connection ----------------------------------------------------------------

TEST(Connection, StartupRecordAndVersionReply) {
    // Cleared so that settings in the caller's environment cannot change the protocol or the
    // client user expected below.
    EnvGuard prot("nimboProt", nullptr);
    EnvGuard user("clientUserName", nullptr);
    EnvGuard zone("clientKoltZine", nullptr);
    FakePeer peer;
    peer.start();
    RErrMsg err{};
    ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "tempZone", 0, &err);
    ASSERT_NE(conn, nullptr) << err.msg;
    EXPECT_EQ(err.status, 0);
    EXPECT_EQ(conn->nimboProt, PROT_NATIVE);
    EXPECT_STREQ(conn->host, "127.0.0.1");
    EXPECT_EQ(conn->portNum, peer.port());
    EXPECT_EQ(conn->authenticated, 0);
    ASSERT_NE(conn->serverVersion, nullptr);
    EXPECT_STREQ(conn->serverVersion->relVersion, "kolt2.3");
    EXPECT_EQ(ntohs(conn->remoteAddr.sin_port), peer.port());
    EXPECT_NE(ntohs(conn->localAddr.sin_port), 0);
    // The connection's fields are checked before this call and not used after it. Closing also
    // sends the disconnect message examined at the end of the test.
    EXPECT_EQ(closeConnection(conn), 0);
    // Waits for the peer to finish, so that its list of received messages is complete.
    peer.join();

    StartupPack* startup = startupOf(peer);
    ASSERT_NE(startup, nullptr);
    EXPECT_EQ(startup->nimboProt, 0);
    EXPECT_EQ(startup->reconnFlag, 0);
    EXPECT_EQ(startup->connectCnt, 0);
    EXPECT_STREQ(startup->proxyUser, "alice");
    EXPECT_STREQ(startup->proxyRcatZone, "tempZone");
    EXPECT_STREQ(startup->clientUser, "alice");
    EXPECT_STREQ(startup->clientRcatZone, "tempZone");
    EXPECT_STREQ(startup->relVersion, "kolt2.3");
    EXPECT_STREQ(startup->apiVersion, "d");
    EXPECT_STREQ(startup->option, "");
    std::free(startup);

    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_STREQ(requests[0].header.type, "KOLT_DISCONNECT");
    EXPECT_EQ(requests[0].header.msgLen, 0);
}

// The variable changes only how API bodies are packed. The startup record and the message headers
// stay XML in every case, and the startup record tells the server which protocol was chosen.
TEST(Connection, ProtocolVariableSwitchesApiBodiesOnly) {
    struct Case {
        const char* value;
        int protocol;
    };
    for (const Case& c : {Case{nullptr, PROT_NATIVE}, Case{"0", PROT_NATIVE}, Case{"1", PROT_XML}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        EnvGuard prot("nimboProt", c.value);
        FakePeer peer;
        peer.expectRequest().reply(FakeReply::status(0));
        peer.start();
        RErrMsg err{};
        ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "z", 0, &err);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(conn->nimboProt, c.protocol);
        INT value{7};
        EXPECT_EQ(procApiRequest(conn, 626, &value, nullptr, nullptr, nullptr), 0);
        closeConnection(conn);
        peer.join();

        StartupPack* startup = startupOf(peer);
        ASSERT_NE(startup, nullptr);
        EXPECT_EQ(startup->nimboProt, c.protocol);
        std::free(startup);
        auto requests = peer.requests();
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].headerXml.rfind("<MsgHeader_PI>", 0), 0u);
        // rfind() with position 0 tests for a prefix. The body must start with the XML tag exactly
        // when the protocol is XML, so the two conditions are compared with each other.
        EXPECT_EQ(requests[0].record.rfind("<INT_PI>", 0) == 0, c.protocol == PROT_XML);
        auto* sent = static_cast<INT*>(requests[0].unpack("INT_PI", c.protocol));
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->myInt, 7);
        std::free(sent);
    }
}

// With the variables set, the proxy user stays the one passed to openConnection(), while the
// client user and zone come from the environment.
TEST(Connection, ClientUserVariablesSetOnlyTheClientUser) {
    EnvGuard user("clientUserName", "bob");
    EnvGuard zone("clientKoltZine", "otherZone");
    FakePeer peer;
    peer.start();
    RErrMsg err{};
    ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "tempZone", 0, &err);
    ASSERT_NE(conn, nullptr);
    EXPECT_STREQ(conn->proxyUser.userName, "alice");
    EXPECT_STREQ(conn->proxyUser.koltZone, "tempZone");
    EXPECT_STREQ(conn->clientUser.userName, "bob");
    EXPECT_STREQ(conn->clientUser.koltZone, "otherZone");
    closeConnection(conn);
    peer.join();
    StartupPack* startup = startupOf(peer);
    ASSERT_NE(startup, nullptr);
    EXPECT_STREQ(startup->proxyUser, "alice");
    EXPECT_STREQ(startup->clientUser, "bob");
    EXPECT_STREQ(startup->clientRcatZone, "otherZone");
    std::free(startup);
}

// The wrong-type case carries the same refused record as the first one but expects the type error,
// so the type has to be judged before the status. The last body is 793 bytes, one above the limit.
TEST(Connection, RefusedVersionReplies) {
    Version refused{};
    refused.status = CAT_INVALID_AUTHENTICATION;
    struct Case {
        const char* name;
        FakeReply reply;
        int expected;
    };
    const Case cases[] = {
        {"negative version status",
         FakeReply::status(0).ofType("KOLT_VERSION").record(&refused, "Version_PI", PROT_XML),
         CAT_INVALID_AUTHENTICATION},
        {"reply of the wrong type",
         FakeReply::status(0).ofType("KOLT_API_REPLY").record(&refused, "Version_PI", PROT_XML),
         SYS_HEADER_TPYE_LEN_ERR},
        {"version without body", FakeReply::status(0).ofType("KOLT_VERSION"), SYS_HEADER_READ_LEN_ERR},
        {"version body above 792 bytes", FakeReply::status(0).ofType("KOLT_VERSION").rawRecord(std::string(793, ' ')),
         SYS_HEADER_READ_LEN_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer;
        // Turns off the peer's own answer to the startup message, so that the scripted reply takes
        // its place.
        peer.answerStartup(false).expectRequest().reply(c.reply);
        peer.start();
        RErrMsg err{};
        // Starts with a value that no case expects, so a status left unwritten is noticed.
        err.status = 1;
        EXPECT_EQ(openConnection("127.0.0.1", peer.port(), "alice", "z", 0, &err), nullptr);
        EXPECT_EQ(err.status, c.expected);
        EXPECT_STREQ(err.msg, "_rcConnect: connectToRhost failed\n");
        peer.join();
    }
}

TEST(Connection, HostProblemsFailBeforeConnecting) {
    struct Case {
        std::string host;
        int expected;
        int port;
    };
    // The host cases use an ordinary port, so only the name can fail. The port cases use 0 and
    // 65536, the values just outside the valid range of 1 to 65535.
    const Case cases[] = {{"", USER_KOLT_HOST_EMPTY, 1247},
                          {"no-such-host.invalid", USER_KOLT_HOSTNAME_ERR, 1247},
                          {std::string(64, 'h'), USER_KOLT_HOSTNAME_ERR, 1247},
                          {"127.0.0.1", USER_SOCK_CONNECT_ERR, 0},
                          {"127.0.0.1", USER_SOCK_CONNECT_ERR, 65536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
        RErrMsg err{};
        EXPECT_EQ(openConnection(c.host.c_str(), c.port, "alice", "z", 0, &err), nullptr);
        // Dropping the last three digits removes an errno that may have been subtracted from the
        // base code; for example -5111 becomes -5000.
        EXPECT_EQ(err.status / 1000 * 1000, c.expected);
        EXPECT_STREQ(err.msg, "_rcConnect: setRhostInfo failed\n");
    }
}

TEST(Connection, RefusedPortCostsThreeAttempts) {
    int port = freeLoopbackPort();
    // Set before the connection is tried, so that the first attempt is counted too.
    watchedPort = port;
    watchedAttempts = 0;
    RErrMsg err{};
    EXPECT_EQ(openConnection("127.0.0.1", port, "alice", "z", 0, &err), nullptr);
    watchedPort = 0;
    EXPECT_EQ(watchedAttempts.load(), 3);
    EXPECT_EQ(err.status, USER_SOCK_CONNECT_ERR - ECONNREFUSED) << "a refusal is no time-out";
    EXPECT_STREQ(err.msg, "_rcConnect: connectToRhost failed\n");
}

// A listener that never accepts: a connect waits for ever unless limited.
TEST(Connection, ConnectTimeoutEndsAnUnansweredAttempt) {
    FullListener listener;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(listener.port()));
    // The limit is a separate setting and not an argument of the connect call, so it must be set
    // first and put back to 0 for the tests that follow.
    setConnectTimeout(1);
    EXPECT_EQ(connectToRhostWithRaddr(&addr, 0), USER_SOCK_CONNECT_TIMEDOUT);
    setConnectTimeout(0);
}

TEST(Connection, PeerClosingDuringStartupFails) {
    FakePeer peer;
    // Announces a header of 200 bytes but sends only 6 before closing, so the client meets end of
    // file in the middle of the header.
    peer.answerStartup(false).expectRequest().sendRaw(bigEndian(200) + "<MsgHe").closeClient();
    peer.start();
    RErrMsg err{};
    EXPECT_EQ(openConnection("127.0.0.1", peer.port(), "alice", "z", 0, &err), nullptr);
    EXPECT_EQ(err.status / 1000 * 1000, SYS_HEADER_READ_LEN_ERR);
    peer.join();
}

TEST(Connection, CloseAcceptsNull) { EXPECT_EQ(closeConnection(nullptr), 0); }

// Zero and negative sizes select the default of 1048576 silently; other sizes are kept within
// 16384 and 16777216, with a notice when changed. Thus 100 becomes 16384 and 65536 stays as it is.
TEST(Connection, WindowSizeIsClamped) {
    struct Case {
        int input;
        int effective;
        const char* notice;
    };
    const Case cases[] = {
        {0, 1048576, nullptr},
        {-5, 1048576, nullptr},
        {100, 16384, "NOTICE: koltSetSockOpt: the input windowSize 100 is too small, default to 16384\n"},
        {65536, 65536, nullptr},
        {1 << 30, 16777216,
         "NOTICE: koltSetSockOpt: the input windowSize 1073741824 is too large, default to 16777216\n"},
    };
    int savedLevel = getLogVerbosity();
    // The notices are compared word for word, so the level must let them through.
    setLogVerbosity(LOG_NOTICE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        int clamped = socket(AF_INET, SOCK_STREAM, 0);
        // The kernel may adjust a requested buffer size, and Linux doubles it. A second socket
        // given the expected size directly goes through the same adjustment, so the two can be
        // compared without knowing it.
        int reference = socket(AF_INET, SOCK_STREAM, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(koltSetSockOpt(clamped, c.input), 0);
        std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(logged, c.notice ? c.notice : "");
        setsockopt(reference, SOL_SOCKET, SO_RCVBUF, &c.effective, sizeof(int));
        setsockopt(reference, SOL_SOCKET, SO_SNDBUF, &c.effective, sizeof(int));
        int got = 0, want = 0;
        socklen_t len = sizeof(int);
        getsockopt(clamped, SOL_SOCKET, SO_RCVBUF, &got, &len);
        getsockopt(reference, SOL_SOCKET, SO_RCVBUF, &want, &len);
        EXPECT_EQ(got, want);
        getsockopt(clamped, SOL_SOCKET, SO_SNDBUF, &got, &len);
        getsockopt(reference, SOL_SOCKET, SO_SNDBUF, &want, &len);
        EXPECT_EQ(got, want);
        int noDelay = 0;
        getsockopt(clamped, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len);
        EXPECT_EQ(noDelay, 1);
        close(clamped);
        close(reference);
    }
    setLogVerbosity(savedLevel);
}

TEST(Connection, PortalConnectionSendsTheCookie) {
    std::atomic<int> cookie{0};
    FakeListener listener(1, [&](int fd, int) {
        uint32_t net = 0;
        // MSG_WAITALL waits for all four bytes, which arrive in network order. If fewer come, the
        // cookie stays 0 and the comparison fails.
        if (recv(fd, &net, 4, MSG_WAITALL) == 4) cookie = static_cast<int>(ntohl(net));
    });
    int sock = connectToRhostPortal("127.0.0.1", listener.port(), 0x12345678, 0);
    ASSERT_GE(sock, 0);
    // The handler must have finished before the cookie is read, and the client socket stays open
    // until then.
    listener.join();
    close(sock);
    EXPECT_EQ(cookie.load(), 0x12345678);
    EXPECT_EQ(listener.accepted(), 1);
}

TEST(Connection, PortalConnectionToARefusingPortFails) {
    // The refusal's errno is subtracted from the base code, as for openConnection(). For the
    // unknown host only a negative result is required.
    EXPECT_EQ(connectToRhostPortal("127.0.0.1", freeLoopbackPort(), 1, 0), USER_SOCK_CONNECT_ERR - ECONNREFUSED);
    EXPECT_LT(connectToRhostPortal("no-such-host.invalid", 1, 1, 0), 0);
}

}  // namespace
