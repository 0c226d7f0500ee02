// A hostile server: random bytes, mangled and truncated replies, and
// headers announcing parts far beyond what follows, sent to the client
// library at the startup and in reply to requests. The client must return
// a status (never crash or wait for bytes that cannot come) and keep its
// memory bounded. Every sequence comes from a fixed seed.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/log.h"
#include "core/msg.h"
#include "core/record_free.h"
#include "support/fake_peer.h"
#include "support/hostile_bytes.h"

namespace {

// Well-formed replies the mutations start from.
struct Samples {
    std::string queryNative, queryXml, statNative, errorsXml;

    Samples() {
        char names[40] = "/z/home/alice/a";
        std::snprintf(names + 20, 20, "/z/home/alice/bb");
        char sizes[8] = "1";
        std::snprintf(sizes + 4, 4, "22");
        GenQueryOut page{};
        page.rowCnt = 2;
        page.attriCnt = 2;
        page.sqlResult[0] = {403, 20, names};
        page.sqlResult[1] = {407, 4, sizes};
        queryNative = packRecordBytes(&page, "GenQueryOut_PI", PROT_NATIVE);
        queryXml = packRecordBytes(&page, "GenQueryOut_PI", PROT_XML);
        KoltObjStat stat{};
        stat.objSize = 42;
        stat.objType = 1;
        std::snprintf(stat.ownerName, sizeof stat.ownerName, "alice");
        statNative = packRecordBytes(&stat, "KoltObjStat_PI", PROT_NATIVE);
        errorsXml = packErrorStack({{-808000, "no rows"}, {-1000, "second"}}, PROT_XML);
    }
};

const std::vector<long long> kOddLengths = {
    -1,           -2147483647LL - 1, 0, 1, 7, 4096, 33554432, 64 * 1024 * 1024, 64 * 1024 * 1024 + 1, INT_MAX,
    4294967296LL, 99999999999LL};
const std::vector<std::string> kTypes = {"KOLT_API_REPLY",      "KOLT_VERSION",      "KOLT_API_REQ", "", "X",
                                         std::string(200, 'T'), "KOLT_API_REPLY\x01"};
const std::vector<int> kStatuses = {0,       1,       -808000, SYS_SVR_TO_CLI_COLL_STAT, SYS_SVR_TO_CLI_MSI_REQUEST,
                                    INT_MIN, INT_MAX, 400};

class Hostile : public HostileBytes {
public:
    using HostileBytes::HostileBytes;

    // One reply: one of several shapes, each a way a broken or hostile
    // server could answer.
    std::string reply(const Samples& samples) {
        const std::vector<std::string> records = {samples.queryNative, samples.queryXml, samples.statNative, ""};
        switch (below(6)) {
            case 0:  // noise
                return randomBytes(600);
            case 1:  // a header whose lengths lie, and whatever follows
                return messageHeader(pick(kTypes), pick(kOddLengths), pick(kOddLengths), pick(kOddLengths),
                                     pick(kStatuses)) +
                       randomBytes(300);
            case 2:  // a good reply with mangled bytes
                return mutate(message("KOLT_API_REPLY", pick(records), below(2) ? samples.errorsXml : "",
                                      below(2) ? randomBytes(64) : "", pick(kStatuses)));
            case 3:  // a good reply cut short
                return truncate(message("KOLT_API_REPLY", pick(records), samples.errorsXml, randomBytes(64), 0));
            case 4:  // a good header over a record of noise
            {
                std::string record = randomBytes(400);
                return message("KOLT_API_REPLY", record, below(2) ? randomBytes(100) : "", "", pick(kStatuses));
            }
            default:  // a length prefix that lies
                return bigEndian(static_cast<uint32_t>(pick(kOddLengths))) + randomBytes(100);
        }
    }
};

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Sends the request of kind 0..3 and frees whatever came back.
int requestOfKind(ClientConn* conn, int kind) {
    switch (kind) {
        case 0: {
            GenQueryInp in{};
            in.maxRows = 10;
            addInxIval(&in.selectInp, 403, 1);
            addInxVal(&in.sqlCondInp, 501, "= '/z/home/alice'");
            GenQueryOut* out = nullptr;
            int status = rcGenQuery(conn, &in, &out);
            freeRecord(out);
            clearInxIval(&in.selectInp);
            clearInxVal(&in.sqlCondInp);
            return status;
        }
        case 1: {
            DataObjInp in{};
            std::snprintf(in.objPath, sizeof in.objPath, "/z/home/alice/a");
            KoltObjStat* out = nullptr;
            int status = rcObjStat(conn, &in, &out);
            freeRecord(out);
            return status;
        }
        case 2: {
            DataObjInp in{};
            std::snprintf(in.objPath, sizeof in.objPath, "/z/home/alice/a");
            PortalOprOut* out = nullptr;
            BytesBuf bs{0, nullptr};
            int status = _rcDataObjGet(conn, &in, &out, &bs);
            std::free(out);
            std::free(bs.buf);
            return status;
        }
        default: {
            CollInpNew in{};
            std::snprintf(in.collName, sizeof in.collName, "/z/home/alice/c");
            return apiCollCreate(conn, &in);
        }
    }
}

class HostilePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedVerbosity_ = getLogVerbosity();
        setLogVerbosity(0);  // thousands of expected rejections
    }
    void TearDown() override { setLogVerbosity(savedVerbosity_); }
    int savedVerbosity_ = 0;
};

TEST_F(HostilePeerTest, HostileRepliesToRequestsGiveAStatus) {
    const Samples samples;
    Hostile hostile(20261221);
    const long rssBefore = peakRssKiB();
    int failures = 0;
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        FakePeer peer;
        peer.keepRecords(false);
        // The peer hangs up after its reply, so a reply that announces more
        // than it holds ends in a failed read, not in a wait.
        peer.expectRequest().sendRaw(hostile.reply(samples)).closeClient();
        peer.start();
        RErrMsg err{};
        ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "z", 0, &err);
        ASSERT_NE(conn, nullptr) << err.msg;
        conn->nimboProt = round % 2 ? PROT_XML : PROT_NATIVE;
        if (requestOfKind(conn, static_cast<int>(hostile.below(4))) < 0) ++failures;
        closeConnection(conn);
        peer.join();
    }
    EXPECT_GT(failures, 1500);  // most of it is refused; a few mutations stay valid
    EXPECT_LT(peakRssKiB() - rssBefore, 512 * 1024) << "KiB";
}

TEST_F(HostilePeerTest, HostileStartupRepliesFailTheConnection) {
    const Samples samples;
    Hostile hostile(4242);
    const std::string version =
        "<Version_PI>\n<status>0</status>\n<relVersion>kolt2.3</relVersion>\n<apiVersion>d</apiVersion>\n"
        "<reconnPort>0</reconnPort>\n<reconnAddr></reconnAddr>\n<cookie>0</cookie>\n</Version_PI>\n";
    const long rssBefore = peakRssKiB();
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        std::string raw;
        switch (hostile.below(3)) {
            case 0: raw = hostile.reply(samples); break;
            case 1: raw = hostile.mutate(message("KOLT_VERSION", version, "", "", 0)); break;
            default: raw = hostile.truncate(message("KOLT_VERSION", version, samples.errorsXml, "", 0)); break;
        }
        FakePeer peer;
        peer.answerStartup(false).keepRecords(false).expectRequest().sendRaw(raw).closeClient();
        peer.start();
        RErrMsg err{};
        ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "z", 0, &err);
        if (conn == nullptr)
            EXPECT_LT(err.status, 0);
        else
            EXPECT_LT(requestOfKind(conn, 3), 0);  // the peer has gone
        closeConnection(conn);
        peer.join();
    }
    EXPECT_LT(peakRssKiB() - rssBefore, 512 * 1024) << "KiB";
}

TEST_F(HostilePeerTest, OversizedPartsAreRefusedBeforeTheyArrive) {
    // Headers announcing parts above the bounds, followed by a peer that
    // keeps the connection open: the client must refuse at the header.
    const long long over[] = {64LL * 1024 * 1024 + 1, INT_MAX};
    for (long long len : over) {
        for (int part = 0; part < 3; ++part) {
            SCOPED_TRACE(std::to_string(len) + " in part " + std::to_string(part));
            FakePeer peer;
            peer.keepRecords(false).expectRequest().sendRaw(
                messageHeader("KOLT_API_REPLY", part == 0 ? len : 0, part == 1 ? len : 0, part == 2 ? len : 0, 0));
            peer.start();
            RErrMsg err{};
            ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "z", 0, &err);
            ASSERT_NE(conn, nullptr);
            EXPECT_LT(requestOfKind(conn, 2), 0);
            closeConnection(conn);
            peer.join();
        }
    }
}

}  // namespace
