// The limits that keep one client or one shortage from taking a real
// nimbo-server away from everyone: threads, portal transfers, sessions and
// the memory of requests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/api_table.h"
#include "grid_client.h"

namespace fs = std::filesystem;

namespace {

// True when the server closes fd within the wait.
bool closedByServer(int fd, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// A task limit on a process, as a host's limit would set one: a pids
// control group of its own that holds the process's present threads and
// room for `room` more. ok() is false where no control group can be made.
class TaskLimit {
public:
    TaskLimit(pid_t pid, long room) : pid_(pid), dir_(kPids + "/nimbo-test-" + std::to_string(pid)) {
        std::error_code ec;
        if (!fs::create_directory(dir_, ec)) return;
        const long threads = procStatusField(pid, "Threads");
        ok_ = write(dir_ + "/pids.max", std::to_string(threads + room)) &&
              write(dir_ + "/cgroup.procs", std::to_string(pid));
    }
    ~TaskLimit() {
        write(kPids + "/cgroup.procs", std::to_string(pid_));
        std::error_code ec;
        fs::remove(dir_, ec);
    }
    bool ok() const { return ok_; }

private:
    static bool write(const std::string& path, const std::string& text) {
        std::ofstream out(path);
        out << text << std::flush;
        return static_cast<bool>(out);
    }
    static inline const std::string kPids = "/sys/fs/cgroup/pids";
    pid_t pid_;
    std::string dir_;
    bool ok_ = false;
};

TEST(ServerLimits, AConnectionWithoutAThreadIsRefusedAndTheServerServesOn) {
    auto grid = TestGrid::start({.users = {{"alice", "alice-pw"}}});
    std::vector<int> socks;
    {
        TaskLimit limit(grid->pid(), 2);
        if (!limit.ok()) GTEST_SKIP() << "no pids control group can be made here";
        for (int i = 0; i < 6; ++i) socks.push_back(rawConnection(*grid));
        // Those past the limit are closed at once; the first two are served.
        int refused = 0;
        for (int fd : socks) refused += closedByServer(fd, 2000) ? 1 : 0;
        EXPECT_EQ(refused, 4);
        EXPECT_FALSE(grid->exited()) << "the server died";
    }
    for (int fd : socks) ::close(fd);
    int status = -1;
    Conn alice = connectAs(*grid, "alice", "alice-pw", &status);
    EXPECT_EQ(status, 0);
}

// Opens a put of a large object that the client would then move.
PortalOprOut openLargePut(ClientConn* conn, const std::string& path) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    inp.dataSize = 40LL * 1024 * 1024;
    PortalOprOut* out = nullptr;
    const int status = _rcDataObjPut(conn, &inp, nullptr, &out);
    PortalOprOut copy{};
    if (out != nullptr) copy = *out;
    std::free(out);
    EXPECT_GE(status, 0) << path;
    return copy;
}

TEST(ServerLimits, PortalTransfersOfOneConnectionAreCapped) {
    auto grid =
        TestGrid::start({.users = {{"alice", "alice-pw"}}, .settings = {"portal=1", "portalTransfersPerSession=2"}});
    Conn alice = connectAs(*grid, "alice", "alice-pw");
    ASSERT_TRUE(alice);
    std::vector<int> streams;
    for (int i = 0; i < 4; ++i)
        streams.push_back(openLargePut(alice.get(), grid->home("alice") + "/big" + std::to_string(i)).numThreads);
    // Past the cap the objects move in blocks over the connection itself.
    EXPECT_EQ(streams, (std::vector<int>{1, 1, 0, 0}));
}

// n logged-in connections of user; fails the test when one cannot log in.
std::vector<Conn> loginMany(const TestGrid& grid, const std::string& user, int n) {
    std::vector<Conn> conns;
    for (int i = 0; i < n; ++i) {
        int status = -1;
        conns.push_back(connectAs(grid, user, user + "-pw", &status));
        EXPECT_EQ(status, 0) << user << " " << i;
    }
    return conns;
}

// The login status of user, retried while the server still counts a
// session that has just ended.
int loginOnceFree(const TestGrid& grid, const std::string& user) {
    int status = -1;
    for (int i = 0; i < 100; ++i) {
        Conn conn = connectAs(grid, user, user + "-pw", &status);
        if (status != SYS_EXCEED_CONNECT_CNT) break;
        ::usleep(50000);
    }
    return status;
}

// A catalogue request on conn: 0 when it is answered.
int stillServed(ClientConn* conn, const TestGrid& grid, const std::string& user) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", grid.home(user).c_str());
    KoltObjStat* st = nullptr;
    const int status = rcObjStat(conn, &inp, &st);
    RecordPtr<KoltObjStat> hold(st);
    return status < 0 ? status : 0;
}

TEST(SessionLimits, OneUserHoldsAtMostHisShareOfSessions) {
    auto grid =
        TestGrid::start({.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}, .settings = {"sessionsPerUser=3"}});
    std::vector<Conn> alice = loginMany(*grid, "alice", 3);
    int status = 0;
    EXPECT_FALSE(connectAs(*grid, "alice", "alice-pw", &status));
    EXPECT_EQ(status, SYS_EXCEED_CONNECT_CNT);
    EXPECT_TRUE(connectAs(*grid, "bob", "bob-pw"));
    alice.pop_back();
    EXPECT_EQ(loginOnceFree(*grid, "alice"), 0);
}

TEST(SessionLimits, AFullServerDropsTheNewestSessionOfTheUserWhoHoldsMost) {
    auto grid = TestGrid::start(
        {.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}, .settings = {"maxConnections=5", "sessionsPerUser=4"}});
    std::vector<Conn> alice = loginMany(*grid, "alice", 4);
    std::vector<Conn> bob = loginMany(*grid, "bob", 2);  // the second finds the server full
    ASSERT_EQ(bob.size(), 2u);
    ASSERT_TRUE(bob[1]);
    EXPECT_TRUE(closedByServer(alice[3]->sock, 10000));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stillServed(alice[i].get(), *grid, "alice"), 0) << i;
    EXPECT_EQ(stillServed(bob[0].get(), *grid, "bob"), 0);
    EXPECT_EQ(stillServed(bob[1].get(), *grid, "bob"), 0);
}

TEST(SessionLimits, ASilentSessionEndsAfterTheIdleTimeoutUnlessATransferIsOpen) {
    auto grid = TestGrid::start({.users = {{"alice", "alice-pw"}}, .settings = {"idleTimeout=1"}});
    Conn idle = connectAs(*grid, "alice", "alice-pw");
    Conn moving = connectAs(*grid, "alice", "alice-pw");
    ASSERT_TRUE(idle && moving);
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s/slow", grid->home("alice").c_str());
    inp.dataSize = 5;
    PortalOprOut* out = nullptr;
    ASSERT_GE(_rcDataObjPut(moving.get(), &inp, nullptr, &out), 0);
    const int inx = out->l1descInx;
    std::free(out);

    EXPECT_TRUE(closedByServer(idle->sock, 30000));
    ::sleep(2);  // past the idle time-out, with the put open
    OpenedDataObjInp w{};
    w.l1descInx = inx;
    w.len = 5;
    char data[] = "bytes";
    BytesBuf block{5, data};
    EXPECT_EQ(apiDataObjWrite(moving.get(), &w, &block), 5);
    EXPECT_EQ(apiOprComplete(moving.get(), inx), 0);
}

// The header and record of an inline put of size bytes on conn, for sending
// by hand; the bytes themselves follow.
std::string inlinePutStart(ClientConn* conn, const std::string& path, int size) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    inp.dataSize = size;
    addKeyVal(&inp.condInput, DATA_INCLUDED_KW, "");
    BytesBuf* packed = nullptr;
    EXPECT_EQ(packStruct(&inp, &packed, "DataObjInp_PI", nullptr, 0, conn->nimboProt), 0);
    clearKeyVal(&inp.condInput);
    const std::string record(static_cast<char*>(packed->buf), static_cast<size_t>(packed->buflen));
    freeBBuf(packed);
    MsgHeader header{};
    std::snprintf(header.type, sizeof header.type, "%s", KOLT_API_REQ_T);
    header.msgLen = static_cast<int>(record.size());
    header.bsLen = size;
    header.intInfo = 606;
    int pipe[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pipe), 0);
    EXPECT_EQ(writeMsgHeader(pipe[0], &header), 0);
    ::shutdown(pipe[0], SHUT_WR);
    std::string bytes;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe[1], buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    ::close(pipe[0]);
    ::close(pipe[1]);
    return bytes + record;
}

// Sends what the socket takes of bytes until it has taken nothing for a
// while (the server reads no more); the count sent.
size_t sendWhatIsTaken(int sock, const std::string& bytes) {
    size_t sent = 0;
    for (int idle = 0; sent < bytes.size() && idle < 20;) {
        const ssize_t n = ::send(sock, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            idle = 0;
        } else {
            ++idle;
            ::usleep(50000);
        }
    }
    return sent;
}

TEST(RequestMemory, HalfSentLargeRecordsHoldNoMoreThanTheServersBudget) {
    auto grid =
        TestGrid::start({.users = {{"alice", "alice-pw"}}, .settings = {"recordMemoryTotal=96", "sessionsPerUser=64"}});
    constexpr int kSessions = 16, kSize = 32 << 20, kSent = 24 << 20;
    std::vector<Conn> conns = loginMany(*grid, "alice", kSessions);
    const long before = procStatusField(grid->pid(), "VmRSS");
    const std::string body(kSent, 'm');
    for (int i = 0; i < kSessions; ++i) {
        const std::string path = grid->home("alice") + "/half" + std::to_string(i);
        sendWhatIsTaken(conns[i]->sock, inlinePutStart(conns[i].get(), path, kSize) + body);
    }
    const long grown = procStatusField(grid->pid(), "VmRSS") - before;
    EXPECT_LT(grown, (96 + 40) * 1024L) << "KiB; without a budget it would be " << kSessions * (kSent >> 10);
    // Everyone else is still served.
    int status = -1;
    Conn other = connectAs(*grid, "alice", "alice-pw", &status);
    EXPECT_EQ(status, 0);
    for (auto& conn : conns) ::shutdown(conn->sock, SHUT_RDWR);
    EXPECT_FALSE(grid->exited());
}

// Under AddressSanitizer freed blocks wait in its quarantine, resident: a
// server's size then tells nothing of what it holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryStaysResident = true;
#else
constexpr bool kFreedMemoryStaysResident = false;
#endif

// Gets path alone (single) or in a bulk get; the status (of its line).
int getSmall(ClientConn* conn, const std::string& path, bool single) {
    std::string data;
    if (single) return getIncluded(conn, path, data);
    DataObjInp inp{};
    addKeyVal(&inp.condInput, BULK_ENTRIES_KW, path.c_str());
    KeyValPair* answers = nullptr;
    BytesBuf bytes{0, nullptr};
    int status = procApiRequest(conn, BULK_GET_AN, &inp, nullptr, reinterpret_cast<void**>(&answers), &bytes);
    clearKeyVal(&inp.condInput);
    const char* line = answers != nullptr ? getValByKey(answers, BULK_ENTRIES_KW) : nullptr;
    if (status >= 0 && line != nullptr) status = std::min(0, std::atoi(line));
    freeRecord(answers);
    std::free(bytes.buf);
    return status;
}

// A reply of a few bytes may go out in the large block a request left
// behind; what the session keeps of it afterwards still counts in full.
TEST(RequestMemory, ABlockThatCarriedASmallReplyStillCountsInFull) {
    auto grid =
        TestGrid::start({.users = {{"alice", "alice-pw"}}, .settings = {"recordMemoryTotal=48", "sessionsPerUser=64"}});
    constexpr int kSessions = 8, kSize = 20 << 20;
    std::vector<Conn> conns = loginMany(*grid, "alice", kSessions);
    const std::string small = grid->home("alice") + "/small";
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", small.c_str());
    ASSERT_EQ(putIncluded(conns[0].get(), inp, "s"), 0);
    const long before = procStatusField(grid->pid(), "VmRSS");
    std::vector<std::thread> sessions;
    for (int i = 0; i < kSessions; ++i)
        sessions.emplace_back([&, i] {
            DataObjInp big{};
            std::snprintf(big.objPath, sizeof big.objPath, "%s/big%d", grid->home("alice").c_str(), i);
            if (putIncluded(conns[i].get(), big, std::string(kSize, 'b')) != 0) return;  // no room left
            EXPECT_EQ(getSmall(conns[i].get(), small, i % 2 == 0), 0) << i;
        });
    for (auto& session : sessions) session.join();
    const long grown = procStatusField(grid->pid(), "VmRSS") - before;
    if (!kFreedMemoryStaysResident) {
        EXPECT_LT(grown, (48 + 40) * 1024L)
            << "KiB; without counting the blocks it would be " << kSessions * (kSize >> 10);
    }
    EXPECT_EQ(getSmall(conns[0].get(), small, true), 0);
}

// A block far larger than the reply it carried is not kept: sessions that
// sit idle after small gets leave the budget to the others.
TEST(RequestMemory, IdleSessionsAfterSmallGetsLeaveTheBudgetFree) {
    auto grid =
        TestGrid::start({.users = {{"alice", "alice-pw"}}, .settings = {"recordMemoryTotal=48", "sessionsPerUser=64"}});
    constexpr int kSessions = 8;
    std::vector<Conn> conns = loginMany(*grid, "alice", kSessions + 1);
    const std::string small = grid->home("alice") + "/small";
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", small.c_str());
    ASSERT_EQ(putIncluded(conns[0].get(), inp, "s"), 0);
    for (int i = 0; i < kSessions; ++i) {
        DataObjInp big{};
        std::snprintf(big.objPath, sizeof big.objPath, "%s/big%d", grid->home("alice").c_str(), i);
        EXPECT_EQ(putIncluded(conns[i].get(), big, std::string(8 << 20, 'b')), 0) << i;
        EXPECT_EQ(getSmall(conns[i].get(), small, i % 2 == 0), 0) << i;
    }
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s/after", grid->home("alice").c_str());
    EXPECT_EQ(putIncluded(conns[kSessions].get(), inp, std::string(32 << 20, 'a')), 0);
}

TEST(RequestMemory, ARequestPastTheBoundOfAConnectionIsRefusedAndTheConnectionGoesOn) {
    auto grid = TestGrid::start({.users = {{"alice", "alice-pw"}}, .settings = {"recordMemoryPerSession=4"}});
    Conn alice = connectAs(*grid, "alice", "alice-pw");
    ASSERT_TRUE(alice);
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s/too-big", grid->home("alice").c_str());
    EXPECT_EQ(putIncluded(alice.get(), inp, std::string(5 << 20, 'b')), SYS_MALLOC_ERR);
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s/fits", grid->home("alice").c_str());
    EXPECT_EQ(putIncluded(alice.get(), inp, std::string(3 << 20, 'b')), 0);
}

}  // namespace
