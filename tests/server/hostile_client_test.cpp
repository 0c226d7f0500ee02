// A hostile client against a real nimbo-server: random bytes, mangled and
// truncated frames and lying lengths, before and after login, for every API
// number the client table knows. The server must close or answer each
// connection, keep serving everyone else, leave other users' data alone, and
// keep its threads and memory bounded. Every sequence comes from a fixed seed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "core/api_table.h"
#include "core/keywords.h"
#include "grid_client.h"
#include "support/hostile_bytes.h"

namespace {

// Builds damaged request streams from seeded generators and plays them over raw or logged-in
// sockets against one server process. Hostile picks an API number, packs a template record for it
// and then damages the record, the frame or its header; sendAndDrain delivers the bytes and waits
// for the server to close. Each test takes the idle thread count first, plays 600 rounds, and then
// checks bob's stored object and the process counters. Both tests share the server started in
// SetUpTestSuite, so damage done by one can surface in the other.
std::string frame(const std::string& type, const std::string& record, const std::string& stream, int intInfo) {
    return message(type, record, "", stream, intInfo);
}

// A plausible record of the instruction: the common request records name a
// path in alice's home, the others are packed from zeroed memory ("" when
// that cannot be packed).
std::string templateRecord(const char* instruction, int protocol) {
    if (instruction == nullptr) return "";
    // packStruct reads this buffer as whatever struct the instruction describes, so it has to be
    // at least as large as that struct. Zeroed memory gives null pointers and zero counts in the
    // fields not set below.
    std::vector<char> zeroes(64 * 1024, 0);
    const std::string name = instruction;
    const char* path = "/demoZone/home/alice/hostile";
    if (name == "DataObjInp_PI") {
        auto* in = reinterpret_cast<DataObjInp*>(zeroes.data());
        std::snprintf(in->objPath, sizeof in->objPath, "%s", path);
        in->dataSize = 100;
    } else if (name == "CollInpNew_PI") {
        std::snprintf(reinterpret_cast<CollInpNew*>(zeroes.data())->collName, MAX_NAME_LEN, "%s", path);
    } else if (name == "DataObjCopyInp_PI") {
        auto* in = reinterpret_cast<DataObjCopyInp*>(zeroes.data());
        std::snprintf(in->src.objPath, sizeof in->src.objPath, "%s", path);
        std::snprintf(in->dest.objPath, sizeof in->dest.objPath, "%s2", path);
    } else if (name == "OpenedDataObjInp_PI") {
        auto* in = reinterpret_cast<OpenedDataObjInp*>(zeroes.data());
        in->l1descInx = 3;
        in->len = 100;
    }
    BytesBuf* packed = nullptr;
    if (packStruct(zeroes.data(), &packed, instruction, nullptr, 0, protocol) < 0 || packed == nullptr) return "";
    // The explicit length keeps zero bytes inside the packed record, which a plain C string copy
    // would cut off.
    std::string bytes(static_cast<char*>(packed->buf), static_cast<size_t>(packed->buflen));
    freeBBuf(packed);
    return bytes;
}

const std::vector<long long> kOddLengths = {
    -1, -2147483647LL - 1, 0, 1, 100, 4096, 33554432, 64 * 1024 * 1024, 64 * 1024 * 1024 + 1, INT_MAX, 4294967296LL};
const std::vector<std::string> kTypes = {"KOLT_API_REQ",       "KOLT_CONNECT", "KOLT_DISCONNECT", "KOLT_API_REPLY", "",
                                         std::string(300, 'Q')};

class Hostile : public HostileBytes {
public:
    using HostileBytes::HostileBytes;

    // One draw value in ten leads to a number from the short list of edge values; the other nine
    // take the number of a table row, so they name an API from the table.
    int apiNumber() {
        if (below(10) == 0) return pick(std::vector<int>{-1, 0, 999, INT_MAX, INT_MIN});
        return apiTable[below(static_cast<size_t>(apiTableSize))].apiNumber;
    }

    // One request frame of a logged-in client, sent in the given protocol.
    std::string request(int protocol) {
        const int api = apiNumber();
        int row = apiTableLookup(api);
        std::string record = row >= 0 ? templateRecord(apiTable[row].inRecord, protocol) : "";
        switch (below(7)) {
            case 0: return frame("KOLT_API_REQ", mutate(record), "", api);
            case 6: return frame("KOLT_API_REQ", record, below(2) ? randomBytes(100) : "", api);
            case 1: return truncate(frame("KOLT_API_REQ", record, randomBytes(64), api));
            case 2: return frame("KOLT_API_REQ", randomBytes(300), below(2) ? randomBytes(200) : "", api);
            case 3:
                return messageHeader(pick(kTypes), pick(kOddLengths), pick(kOddLengths), pick(kOddLengths), api) +
                       randomBytes(200);
            case 4: return bigEndian(static_cast<uint32_t>(pick(kOddLengths))) + randomBytes(200);
            default: return randomBytes(400);
        }
    }

    // What a client could send instead of its startup message.
    std::string startup() {
        const std::string good =
            "<StartupPack_PI>\n<nimboProt>0</nimboProt>\n<reconnFlag>0</reconnFlag>\n<connectCnt>0</connectCnt>\n"
            "<proxyUser>alice</proxyUser>\n<proxyKoltZone>demoZone</proxyKoltZone>\n<clientUser>alice</clientUser>\n"
            "<clientKoltZone>demoZone</clientKoltZone>\n<relVersion>kolt2.3</relVersion>\n<apiVersion>d</apiVersion>\n"
            "<option></option>\n</StartupPack_PI>\n";
        switch (below(4)) {
            case 0: return mutate(frame("KOLT_CONNECT", good, "", 0));
            case 1: return truncate(frame("KOLT_CONNECT", good, "", 0));
            case 2: return frame("KOLT_CONNECT", good, "", 0) + request(PROT_XML);  // a request before login
            default: return request(PROT_XML);
        }
    }
};

// Sends the bytes, ends the sending side and reads until the server closes.
// False when the server neither closed nor answered within a generous wait.
bool sendAndDrain(int fd, const std::string& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // The server may close before it has taken everything, so the send above uses MSG_NOSIGNAL to
    // keep SIGPIPE from killing the test. Shutting down the sending side gives the server an end
    // of input, so a frame that promises more bytes than it has cannot wait for them forever.
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 30 seconds start again after each chunk received, so they limit silence and not the
        // total time.
        if (::poll(&p, 1, 30000) <= 0) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly close. An error counts as closed too, because a server that closes
        // with unread input can cause a reset.
        if (n <= 0) return true;
    }
}

class HostileClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The fixture keeps a raw pointer because the grid has to outlive each single test;
        // TearDownTestSuite deletes it.
        grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}}).release();
        Conn bob = connectAs(*grid_, "bob", "bob-pw");
        ASSERT_TRUE(bob);
        ASSERT_EQ(makeCollection(bob.get(), grid_->home("bob") + "/kept"), 0);
        DataObjInp inp{};
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s/kept/obj", grid_->home("bob").c_str());
        inp.dataSize = static_cast<long long>(kBobsContent.size());
        addKeyVal(&inp.condInput, DATA_INCLUDED_KW, "");
        BytesBuf bs{static_cast<int>(kBobsContent.size()), const_cast<char*>(kBobsContent.data())};
        PortalOprOut* out = nullptr;
        ASSERT_EQ(_rcDataObjPut(bob.get(), &inp, &bs, &out), 0);
        clearKeyVal(&inp.condInput);
        std::free(out);
    }
    static void TearDownTestSuite() {
        delete grid_;
        grid_ = nullptr;
    }

    // The server is up, serves a normal login, and bob's object is intact.
    static void expectServerUnharmed() {
        // Checked first, so that a dead server is reported as such and not as a failed login. A
        // failing ASSERT leaves only this helper; the calling test goes on.
        ASSERT_FALSE(grid_->exited()) << "the server died";
        Conn bob = connectAs(*grid_, "bob", "bob-pw");
        ASSERT_TRUE(bob);
        DataObjInp inp{};
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s/kept/obj", grid_->home("bob").c_str());
        PortalOprOut* out = nullptr;
        BytesBuf bs{0, nullptr};
        EXPECT_EQ(_rcDataObjGet(bob.get(), &inp, &out, &bs), 0);
        EXPECT_EQ(std::string(static_cast<char*>(bs.buf), static_cast<size_t>(bs.buflen)), kBobsContent);
        std::free(out);
        std::free(bs.buf);
    }

    // Threads come back to what an idle server has; memory stays bounded.
    static void expectResourcesReleased(long idleThreads) {
        const pid_t pid = grid_->pid();
        ASSERT_GT(pid, 0);
        long threads = 0;
        for (int i = 0; i < 400 && (threads = procStatusField(pid, "Threads")) > idleThreads; ++i) ::usleep(50000);
        EXPECT_LE(threads, idleThreads);
        EXPECT_LT(procStatusField(pid, "VmHWM"), 1024L * 1024) << "KiB";
    }

    static long idleThreads() {
        ::usleep(100000);
        return procStatusField(grid_->pid(), "Threads");
    }

    static inline const std::string kBobsContent = "bob's data, which nobody else may change";
    static TestGrid* grid_;
};
TestGrid* HostileClientTest::grid_ = nullptr;

TEST_F(HostileClientTest, HostileBytesBeforeLoginCloseOnlyThatConnection) {
    const long idle = idleThreads();
    Hostile hostile(1221);
    int stuck = 0;
    for (int round = 0; round < 600; ++round) {
        int fd = rawConnection(*grid_);
        ASSERT_GE(fd, 0);
        if (!sendAndDrain(fd, hostile.startup())) ++stuck;
        ::close(fd);
    }
    EXPECT_EQ(stuck, 0);
    expectServerUnharmed();
    expectResourcesReleased(idle);
}

TEST_F(HostileClientTest, HostileRequestsOfALoggedInClientAreAnsweredOrRefused) {
    const long idle = idleThreads();
    Hostile hostile(2026);
    int stuck = 0;
    for (int round = 0; round < 600; ++round) {
        ::setenv(NIMBO_PROT_ENV, round % 2 ? "1" : "0", 1);  // both record protocols
        // The protocol variable has to be set before this call and is removed right after it, so
        // bob's login in the final check uses the default. The choice comes back in
        // alice->nimboProt, which tells request how to pack.
        Conn alice = connectAs(*grid_, "alice", "alice-pw");
        ::unsetenv(NIMBO_PROT_ENV);
        ASSERT_TRUE(alice) << round;
        std::string bytes;
        // One to four frames go out as one block, so a frame with a wrong length can swallow or
        // shift the ones behind it.
        for (size_t frames = 1 + hostile.below(4); frames > 0; --frames) bytes += hostile.request(alice->nimboProt);
        if (!sendAndDrain(alice->sock, bytes)) ++stuck;
        ::close(alice->sock);
        // The descriptor is already closed and its number may be reused; -1 keeps the cleanup of
        // Conn from acting on somebody else's socket.
        alice->sock = -1;
    }
    EXPECT_EQ(stuck, 0);
    expectServerUnharmed();
    expectResourcesReleased(idle);
}

}  // namespace
