// Streamed transfers that lean on the kernel or on a second thread: a get
// writes each block while the next one arrives, every block still lands in
// order, and a failed write stops the get and is reported to the server, on
// the block road and the portal road; a portal put whose stream the server
// closes fails without a signal, and one whose portal stays silent is given
// up soon with the reason.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/msg.h"
#include "ops/portal_transfer.h"
#include "ops/query.h"
#include "ops/transfer.h"
#include "support/capture_stderr.h"
#include "support/fake_peer.h"
#include "support/test_content.h"
#include "support/transfer_replies.h"

namespace {

constexpr int kApiComplete = 626;

// Runs fn with the standard output going to a device that is always full.
template <typename Fn>
int toFullDevice(Fn fn) {
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int full = open("/dev/full", O_WRONLY);
    if (full < 0) return 1;
    dup2(full, STDOUT_FILENO);
    int status = fn();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(full);
    return status;
}

int reportedStatus(const FakePeer& peer) {
    int reported = 0;
    for (const FakeReceived& request : peer.requests()) {
        if (request.header.intInfo != kApiComplete) continue;
        auto* value = static_cast<INT*>(request.unpack("INT_PI", PROT_NATIVE));
        if (value != nullptr) reported = value->myInt;
        free(value);
    }
    return reported;
}

class BlockGet : public ::testing::Test {
protected:
    void SetUp() override {
        data_.resize(3 * static_cast<size_t>(TRANS_BLOCK_SIZE) + 17);
        for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<char>((i * 31 + i / 8191) & 0xff);
        peer_.expectRequest().reply(portalReply(9, 9, 0));
        for (size_t at = 0; at < data_.size(); at += TRANS_BLOCK_SIZE) {
            std::string block = data_.substr(at, TRANS_BLOCK_SIZE);
            peer_.expectRequest().reply(FakeReply::status(static_cast<int>(block.size())).byteStream(block));
        }
        peer_.expectRequest().reply(FakeReply::status(0));
        peer_.expectRequest().reply(FakeReply::status(0));
        peer_.start();
        RErrMsg err{};
        conn_ = openConnection("127.0.0.1", peer_.port(), "alice", "z", 0, &err);
        ASSERT_NE(conn_, nullptr);
        snprintf(inp_.objPath, sizeof inp_.objPath, "/z/f");
        setKeyValue(&inp_.condInput, FORCE_FLAG_KW, "");
    }
    void TearDown() override {
        clearKeyVal(&inp_.condInput);
        closeConnection(conn_);
        peer_.join();
    }

    std::string data_;
    FakePeer peer_;
    ClientConn* conn_ = nullptr;
    DataObjInp inp_{};
};

TEST_F(BlockGet, BlocksLandInOrder) {
    char tmpl[] = "/tmp/nimbo-block-get-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string target = std::string(tmpl) + "/out";
    EXPECT_EQ(rcDataObjGet(conn_, &inp_, target.c_str()), 0);
    EXPECT_TRUE(readFile(target) == data_);
    EXPECT_EQ(conn_->transStat.bytesWritten, static_cast<long long>(data_.size()));
    std::system(("rm -rf " + std::string(tmpl)).c_str());
}

TEST_F(BlockGet, AFailedWriteStopsTheGetAndIsReported) {
    EXPECT_EQ(toFullDevice([&] { return rcDataObjGet(conn_, &inp_, "-"); }), SYS_COPY_LEN_ERR);
    closeConnection(conn_);
    conn_ = nullptr;
    peer_.join();
    EXPECT_EQ(reportedStatus(peer_), SYS_COPY_LEN_ERR);
}

// One portal get of data whose local writes fail: into target, or to a
// full standard output when target is "-". The status of the get and the
// status reported to the server.
std::pair<int, int> failingPortalGet(const std::string& data, const std::string& target) {
    FakeListener portal(1, [&](int fd, int) {
        int cookie;
        readRawInt32(fd, &cookie);
        std::string header = tranHeader(2, 0, static_cast<long long>(data.size()));
        sockWriteAll(fd, header.data(), TRANSFER_HEADER_LEN);
        sockWriteAll(fd, data.data(), static_cast<int>(data.size()));
    });
    FakePeer peer;
    peer.expectRequest().reply(portalReply(9, 9, 1, portal.port()));
    peer.expectRequest().reply(FakeReply::status(0));
    peer.start();
    RErrMsg err{};
    ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "z", 0, &err);
    if (conn == nullptr) return {1, 1};
    DataObjInp inp{};
    snprintf(inp.objPath, sizeof inp.objPath, "/z/f");
    int status = target == "-" ? toFullDevice([&] { return rcDataObjGet(conn, &inp, "-"); })
                               : rcDataObjGet(conn, &inp, target.c_str());
    clearKeyVal(&inp.condInput);
    closeConnection(conn);
    peer.join();
    portal.join();
    return {status, reportedStatus(peer)};
}

TEST(PortalGet, AFailedWriteStopsTheGetAndIsReported) {
    const std::string data(2 * static_cast<size_t>(TRANS_BLOCK_SIZE) + 5, 'p');
    EXPECT_EQ(failingPortalGet(data, "-"), std::make_pair(SYS_COPY_LEN_ERR, SYS_COPY_LEN_ERR));

    // A regular file: the bytes go through a kernel pipe; a file size limit
    // makes its writes fail.
    char tmpl[] = "/tmp/nimbo-portal-get-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string target = std::string(tmpl) + "/out";
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = 1 << 20;
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    auto result = failingPortalGet(data, target);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, std::make_pair(SYS_COPY_LEN_ERR, SYS_COPY_LEN_ERR));
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "no partial download is left";
    std::system(("rm -rf " + std::string(tmpl)).c_str());
}

struct PortalPutOutcome {
    int status = 1;    // of the put
    int reported = 1;  // to the server
    std::string log;   // the client's standard error meanwhile
};

// One put of a file of size bytes that the server sends on the portal road
// at portalPort.
PortalPutOutcome portalPutTo(int portalPort, long long size) {
    char tmpl[] = "/tmp/nimbo-portal-put-XXXXXX";
    PortalPutOutcome outcome;
    if (mkdtemp(tmpl) == nullptr) return outcome;
    const std::string file = std::string(tmpl) + "/f";
    std::filesystem::resize_file((std::ofstream(file), file), static_cast<std::uintmax_t>(size));
    FakePeer peer;
    peer.expectRequest().reply(portalReply(9, 9, 1, portalPort));
    peer.expectRequest().reply(FakeReply::status(0));
    peer.start();
    RErrMsg err{};
    ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "z", 0, &err);
    if (conn != nullptr) {
        DataObjInp inp{};
        snprintf(inp.objPath, sizeof inp.objPath, "/z/f");
        outcome.log = captureStderr([&] { outcome.status = rcDataObjPut(conn, &inp, file.c_str()); });
        clearKeyVal(&inp.condInput);
        closeConnection(conn);
    }
    peer.join();
    outcome.reported = reportedStatus(peer);
    std::filesystem::remove_all(tmpl);
    return outcome;
}

// The same, with a portal whose stream portalSide serves after reading the
// cookie.
PortalPutOutcome portalPutAgainst(long long size, const std::function<void(int fd)>& portalSide) {
    FakeListener portal(1, [&](int fd, int) {
        int cookie;
        readRawInt32(fd, &cookie);
        portalSide(fd);
    });
    PortalPutOutcome outcome = portalPutTo(portal.port(), size);
    portal.join();
    return outcome;
}

TEST(PortalPut, AStreamClosedByThePeerFailsThePutWithoutASignal) {
    const PortalPutOutcome outcome = portalPutAgainst(64LL << 20, [](int fd) {
        std::string header = tranHeader(1, 0, 64LL << 20);
        sockWriteAll(fd, header.data(), TRANSFER_HEADER_LEN);
        // Refuses the data: the stream closes while the client sends.
        shutdown(fd, SHUT_RDWR);
    });
    EXPECT_EQ(outcome.status, SYS_COPY_LEN_ERR);
    EXPECT_EQ(outcome.reported, SYS_COPY_LEN_ERR);
}

TEST(PortalPut, ASilentPortalIsGivenUpSoonAndTheLogSaysWhy) {
    setPortalStartTimeout(1);
    const PortalPutOutcome outcome = portalPutAgainst(40LL << 20, [](int fd) {
        // Sends nothing, as a portal whose server gave the transfer up, until
        // the client leaves.
        pollfd quiet{fd, POLLIN, 0};
        poll(&quiet, 1, 20000);
    });
    setPortalStartTimeout(DEFAULT_PORTAL_START_TIMEOUT_SECONDS);
    EXPECT_EQ(outcome.status, USER_SOCK_CONNECT_TIMEDOUT);
    EXPECT_NE(outcome.log.find("the portal sent nothing within 1 s"), std::string::npos) << outcome.log;
    EXPECT_EQ(outcome.reported, USER_SOCK_CONNECT_TIMEDOUT);
}

TEST(PortalPut, APortalThatTakesNoConnectIsGivenUpSoonAndTheLogSaysWhy) {
    FullListener portal;
    setPortalStartTimeout(1);
    const PortalPutOutcome outcome = portalPutTo(portal.port(), 40LL << 20);
    setPortalStartTimeout(DEFAULT_PORTAL_START_TIMEOUT_SECONDS);
    EXPECT_EQ(outcome.status, USER_SOCK_CONNECT_TIMEDOUT);
    EXPECT_NE(outcome.log.find("did not answer 3 connects of 1 s"), std::string::npos) << outcome.log;
    EXPECT_EQ(outcome.reported, USER_SOCK_CONNECT_TIMEDOUT);
}

}  // namespace
