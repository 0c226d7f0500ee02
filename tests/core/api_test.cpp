/*
 * Tests the client side of API calls: how a request is packed and sent according to its row in the
 * API table, and how the reply's status, record, error stack and byte stream reach the caller. The
 * usual path is to script a FakePeer, open a connection with connectTo, make the call, close the
 * connection, join the peer and then inspect what it received. Closing before joining matters,
 * since the peer may still be waiting for the client. Records handed out by a call belong to the
 * test, which frees them.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/api.h"
#include "core/api_table.h"
#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/log.h"
#include "core/msg.h"
#include "core/record_free.h"
#include "support/fake_peer.h"

namespace {

// Starts the peer, so its script must be complete before this call. The packing protocol is set
// after the connection is open and governs the calls that follow. It returns null on failure,
// which callers check with an ASSERT, as this function can't use one itself.
ClientConn* connectTo(FakePeer& peer, int protocol = PROT_NATIVE) {
    peer.start();
    RErrMsg err{};
    ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "tempZone", 0, &err);
    EXPECT_NE(conn, nullptr) << err.msg;
    if (conn != nullptr) conn->nimboProt = protocol;
    return conn;
}

// Requests other than the closing disconnect.
std::vector<FakeReceived> apiRequests(const FakePeer& peer) {
    std::vector<FakeReceived> out;
    for (const FakeReceived& msg : peer.requests()) {
        // closeConnection sends a disconnect message, which would otherwise count as a request in
        // the tests that expect none.
        if (std::strcmp(msg.header.type, "KOLT_DISCONNECT") != 0) out.push_back(msg);
    }
    return out;
}

GenQueryOut twoRowPage() {
    // Two cells of ten bytes each, padded with zeros: "/z/home" takes 7 + 3, and "/z/trash" starts
    // at offset 10. The array is static because the returned record keeps a pointer to it.
    static char names[] = "/z/home\0\0\0/z/trash\0\0";
    GenQueryOut out{};
    out.rowCnt = 2;
    out.attriCnt = 1;
    out.continueInx = 5;
    out.sqlResult[0].attriInx = 501;
    // The width of one cell, so row i of the column starts at value + i * reslen.
    out.sqlResult[0].reslen = 10;
    out.sqlResult[0].value = names;
    return out;
}

TEST(ApiTable, HoldsEveryRowInOrder) {
    EXPECT_EQ(apiTableSize, 125);
    EXPECT_EQ(apiTable[0].apiNumber, 700);
    EXPECT_EQ(apiTable[119].apiNumber, 520);  // then the calls between servers
    EXPECT_EQ(apiTable[122].apiNumber, SERVER_VAULT_UNLINK_AN);
    EXPECT_EQ(apiTable[apiTableSize - 2].apiNumber, BULK_PUT_AN);  // then the grid's own
    EXPECT_EQ(apiTable[apiTableSize - 1].apiNumber, BULK_GET_AN);
    // The version is the same in each row, so a row with another one fails here.
    for (int i = 0; i < apiTableSize; i++) EXPECT_STREQ(apiTable[i].apiVersion, "d");

    struct Row {
        int api;
        const char* in;
        int inBs;
        const char* out;
        int outBs;
    };
    // One row per kind of call: with and without an input record, an output record, and a byte
    // stream in either direction. A nullptr stands for a record that the call does not have.
    const Row rows[] = {
        {606, "DataObjInp_PI", 1, "PortalOprOut_PI", 0}, {608, "DataObjInp_PI", 0, "PortalOprOut_PI", 1},
        {675, "OpenedDataObjInp_PI", 0, nullptr, 1},     {676, "OpenedDataObjInp_PI", 1, nullptr, 0},
        {703, nullptr, 0, "authRequestOut_PI", 0},       {625, "ExecMyRuleInp_PI", 0, "MsParamArray_PI", 0},
        {645, "DataObjInp_PI", 0, "GenQueryOut_PI", 0},  {710, "GeneralUpdateInp_PI", 0, nullptr, 0},
        {1210, "DataObjInp_PI", 1, "KeyValPair_PI", 0},  {1211, "DataObjInp_PI", 0, "KeyValPair_PI", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.api);
        int inx = apiTableLookup(r.api);
        // An ASSERT because the result is used as an index, and a failed lookup is negative.
        ASSERT_GE(inx, 0);
        const ApiDef& def = apiTable[inx];
        // Presence is compared first, so that a record missing on one side is reported as such;
        // the names are compared when one is expected.
        EXPECT_EQ(def.inRecord == nullptr, r.in == nullptr);
        if (r.in) {
            EXPECT_STREQ(def.inRecord, r.in);
        }
        EXPECT_EQ(def.outRecord == nullptr, r.out == nullptr);
        if (r.out) {
            EXPECT_STREQ(def.outRecord, r.out);
        }
        EXPECT_EQ(def.inByteStream, r.inBs);
        EXPECT_EQ(def.outByteStream, r.outBs);
    }
    EXPECT_EQ(apiTableLookup(999), SYS_UNMATCHED_API_NUM);
}

TEST(ApiRequest, FailuresBeforeSendingSendNothing) {
    FakePeer peer;
    ClientConn* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    DataObjInp dataObjInp{};
    // Four separate refusals: no connection, an API number without a row, a missing input record
    // for a row that needs one, and a record whose layout is unknown.
    EXPECT_EQ(procApiRequest(nullptr, 702, nullptr, nullptr, nullptr, nullptr), USER__NULL_INPUT_ERR);
    EXPECT_EQ(procApiRequest(conn, 999, &dataObjInp, nullptr, nullptr, nullptr), SYS_UNMATCHED_API_NUM);
    EXPECT_EQ(procApiRequest(conn, 615, nullptr, nullptr, nullptr, nullptr), USER_API_INPUT_ERR);
    // No instruction table defines the input record of row 710.
    EXPECT_EQ(procApiRequest(conn, 710, &dataObjInp, nullptr, nullptr, nullptr), SYS_UNMATCH_PACK_INSTRUCTI_NAME);
    closeConnection(conn);
    peer.join();
    // The connection was open throughout, so an empty list shows that the refusals came before
    // anything was written to it.
    EXPECT_TRUE(apiRequests(peer).empty());
}

TEST(ApiRequest, GenQueryRoundTripInBothProtocols) {
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        SCOPED_TRACE(protocol);
        GenQueryOut page = twoRowPage();
        FakePeer peer;
        // The reply is packed in the same protocol that the connection is set to, since the client
        // unpacks it accordingly.
        peer.expectRequest().reply(FakeReply::status(0).record(&page, "GenQueryOut_PI", protocol));
        ClientConn* conn = connectTo(peer, protocol);
        ASSERT_NE(conn, nullptr);

        GenQueryInp inp{};
        inp.maxRows = 400;
        addInxIval(&inp.selectInp, 501, 1);
        addInxVal(&inp.sqlCondInp, 502, "= '/z'");
        GenQueryOut* out = nullptr;
        EXPECT_EQ(rcGenQuery(conn, &inp, &out), 0);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->rowCnt, 2);
        EXPECT_EQ(out->continueInx, 5);
        EXPECT_STREQ(out->sqlResult[0].value, "/z/home");
        // The second row is read at offset 10, which shows that the zero padding between cells
        // survived the packing.
        EXPECT_STREQ(out->sqlResult[0].value + 10, "/z/trash");
        // The connection remembers the table index of the last call, not its API number.
        EXPECT_EQ(conn->lastApiRow, apiTableLookup(702));
        freeRecord(out);
        closeConnection(conn);
        peer.join();

        auto requests = apiRequests(peer);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_STREQ(requests[0].header.type, "KOLT_API_REQ");
        EXPECT_EQ(requests[0].header.intInfo, 702);
        EXPECT_EQ(requests[0].header.errorLen, 0);
        EXPECT_EQ(requests[0].header.bsLen, 0);
        // Unpacking the request on the peer's side shows that the values arrived, beyond the call
        // having returned 0. The result is a new record that the test frees.
        auto* sent = static_cast<GenQueryInp*>(requests[0].unpack("GenQueryInp_PI", protocol));
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->maxRows, 400);
        ASSERT_EQ(sent->sqlCondInp.isLen, 1);
        EXPECT_STREQ(sent->sqlCondInp.svalue[0], "= '/z'");
        freeRecord(sent);
        // inp itself lives on the stack; these calls release the arrays that addInxIval and
        // addInxVal gave it.
        clearInxIval(&inp.selectInp);
        clearInxVal(&inp.sqlCondInp);
    }
}

TEST(ApiRequest, MissingOutputPointerSendsButReadsNothing) {
    FakePeer peer;
    peer.expectRequest();
    ClientConn* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    GenQueryInp inp{};
    // The missing pointer is noticed after the request has gone out, so the peer counts a request
    // although the call fails.
    EXPECT_EQ(rcGenQuery(conn, &inp, nullptr), USER_API_INPUT_ERR);
    OpenedDataObjInp readInp{};
    // Row 675 returns a byte stream instead of a record, so here it is the missing buffer that is
    // refused.
    EXPECT_EQ(procApiRequest(conn, 675, &readInp, nullptr, nullptr, nullptr), USER_API_INPUT_ERR);
    closeConnection(conn);
    peer.join();
    auto requests = apiRequests(peer);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header.intInfo, 702);
    EXPECT_EQ(requests[1].header.intInfo, 675);
}

TEST(ApiRequest, NoRowsReplyLeavesOutputUntouchedAndKeepsErrorStack) {
    FakePeer peer;
    peer.expectRequest().reply(
        FakeReply::status(CAT_NO_ROWS_FOUND).errors({{CAT_NO_ROWS_FOUND, "no rows"}, {-1, "second"}}, PROT_NATIVE));
    peer.expectRequest().reply(FakeReply::status(0));
    ClientConn* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    GenQueryInp inp{};
    // An address that is not dereferenced, just compared. Unlike a null start value, it also
    // reveals a call that sets the output to null.
    auto* sentinel = reinterpret_cast<GenQueryOut*>(0x1);
    GenQueryOut* out = sentinel;
    EXPECT_EQ(rcGenQuery(conn, &inp, &out), CAT_NO_ROWS_FOUND);
    EXPECT_EQ(out, sentinel);
    ASSERT_NE(conn->errorStack, nullptr);
    // Both entries are kept in the order sent, and the stack stays on the connection for the
    // caller to read.
    ASSERT_EQ(conn->errorStack->count, 2);
    EXPECT_EQ(conn->errorStack->rErrMsg[0]->status, CAT_NO_ROWS_FOUND);
    EXPECT_STREQ(conn->errorStack->rErrMsg[1]->msg, "second");

    CollInpNew collInp{};
    EXPECT_EQ(apiCollCreate(conn, &collInp), 0);
    // The next call drops the old stack, so messages have to be read before another request is
    // made.
    EXPECT_EQ(conn->errorStack, nullptr);
    closeConnection(conn);
    peer.join();
}

TEST(ApiRequest, NegativeStatusStillHandsOverTheRecord) {
    KoltObjStat stat{};
    stat.objType = 2;
    FakePeer peer;
    // The status is an error and a record comes with it: both must reach the caller, who has to
    // free the record even when the call fails.
    peer.expectRequest().reply(FakeReply::status(-1000).record(&stat, "KoltObjStat_PI", PROT_NATIVE));
    ClientConn* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    DataObjInp inp{};
    KoltObjStat* out = nullptr;
    EXPECT_EQ(rcObjStat(conn, &inp, &out), -1000);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->objType, 2);
    freeRecord(out);
    closeConnection(conn);
    peer.join();
}

TEST(ApiRequest, UnneededPartsAreDroppedAndStatusKept) {
    INT extra{3};
    FakePeer peer;
    // Row 681 expects neither a record nor bytes back, so both parts of this reply are surplus.
    peer.expectRequest().reply(FakeReply::status(17).record(&extra, "INT_PI", PROT_NATIVE).byteStream("junk"));
    peer.expectRequest().reply(FakeReply::status(0));
    ClientConn* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    int savedLevel = getLogVerbosity();
    // The messages are looked for at notice level, so the level is raised for this call and put
    // back before the checks.
    setLogVerbosity(LOG_NOTICE);
    testing::internal::CaptureStderr();
    CollInpNew collInp{};
    EXPECT_EQ(apiCollCreate(conn, &collInp), 17);
    std::string logged = testing::internal::GetCapturedStderr();
    setLogVerbosity(savedLevel);
    EXPECT_NE(logged.find("readAndProcApiReply: got unneeded outStruct for apiNumber 681"), std::string::npos);
    EXPECT_NE(logged.find("readAndProcApiReply: got unneeded outBsBBuf for apiNumber 681"), std::string::npos);
    // The connection stays in step.
    EXPECT_EQ(apiCollCreate(conn, &collInp), 0);
    closeConnection(conn);
    peer.join();
}

TEST(ApiRequest, ByteStreamsTravelOnlyWhereTheRowSaysSo) {
    FakePeer peer;
    peer.expectRequest().reply(FakeReply::status(4));
    peer.expectRequest().reply(FakeReply::status(0));
    peer.expectRequest().reply(FakeReply::status(5).byteStream("hello"));
    peer.expectRequest().reply(FakeReply::status(5));
    ClientConn* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    BytesBuf data{4, const_cast<char*>("data")};
    OpenedDataObjInp opened{};
    EXPECT_EQ(apiDataObjWrite(conn, &opened, &data), 4);
    CollInpNew collInp{};
    // The same buffer is passed to a call whose row has no input stream. It must be ignored, which
    // the bsLen of 0 in the second request confirms.
    EXPECT_EQ(procApiRequest(conn, 681, &collInp, &data, nullptr, nullptr), 0);
    BytesBuf readBuf{0, nullptr};
    EXPECT_EQ(apiDataObjRead(conn, &opened, &readBuf), 5);
    ASSERT_EQ(readBuf.buflen, 5);
    EXPECT_EQ(std::memcmp(readBuf.buf, "hello", 5), 0);
    // A count without bytes must not pass off the earlier bytes as new ones.
    EXPECT_EQ(apiDataObjRead(conn, &opened, &readBuf), 5);
    EXPECT_EQ(readBuf.buflen, 0);
    // The read allocated the buffer, and it stays the caller's to free even after a read that left
    // buflen at 0.
    std::free(readBuf.buf);
    closeConnection(conn);
    peer.join();
    auto requests = apiRequests(peer);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].bytes, "data");
    EXPECT_EQ(requests[1].header.bsLen, 0);
}

TEST(ApiRequest, MessageOfAnotherTypeIsDropped) {
    FakePeer peer;
    // Besides its type the reply has a status of -5, so the result of 0 shows that the status of a
    // dropped message is not passed on.
    peer.expectRequest().reply(FakeReply::status(-5).ofType("KOLT_VERSION"));
    ClientConn* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    CollInpNew collInp{};
    EXPECT_EQ(apiCollCreate(conn, &collInp), 0);
    closeConnection(conn);
    peer.join();
}

TEST(ApiRequest, BrokenRepliesFailWithoutHanging) {
    struct Case {
        const char* name;
        std::string raw;
        int expectedBase;
    };
    // The raw bytes start with a four-byte length, highest byte first. 0x0441 is 1089, and the
    // third case announces 0x40 = 64 bytes but sends 14. Explicit string lengths are needed
    // because the data contains zero bytes.
    const Case cases[] = {
        {"header length 0", std::string("\0\0\0\0", 4), SYS_HEADER_READ_LEN_ERR},
        {"header length 1089", std::string("\0\0\x04\x41", 4), SYS_HEADER_READ_LEN_ERR},
        {"closed inside the header", std::string("\0\0\0\x40<MsgHeader_PI>", 18), SYS_HEADER_READ_LEN_ERR},
        {"header that is not XML", std::string("\0\0\0\x05hello", 9), SYS_PACK_INSTRUCT_FORMAT_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer;
        // The close after the raw bytes ends the wait of a client that still expects more of the
        // header.
        peer.expectRequest().sendRaw(c.raw).closeClient();
        ClientConn* conn = connectTo(peer);
        ASSERT_NE(conn, nullptr);
        CollInpNew collInp{};
        int status = apiCollCreate(conn, &collInp);
        EXPECT_LT(status, 0);
        if (c.expectedBase == SYS_HEADER_READ_LEN_ERR) {
            // The last three digits may carry a system error number, so they are cut off before
            // comparing: a status of -7110 would become -7000. The case that is not XML just has
            // to give a negative status.
            EXPECT_EQ(status / 1000 * 1000, c.expectedBase);
        }
        closeConnection(conn);
        peer.join();
    }
}

TEST(ApiRequest, CollectionStatusLoopAcknowledgesEachProgressReply) {
    CollOprStat first{};
    first.filesCnt = 1;
    // A total of 0 is printed as UNKNOWN; the second record has 3 and is printed as a number.
    first.totalFileCnt = 0;
    first.bytesWritten = 10;
    std::snprintf(first.lastObjPath, sizeof(first.lastObjPath), "/z/home/alice/c/a");
    CollOprStat second = first;
    second.filesCnt = 2;
    second.totalFileCnt = 3;
    second.bytesWritten = 20;
    std::snprintf(second.lastObjPath, sizeof(second.lastObjPath), "/z/home/alice/c/b");

    FakePeer peer;
    // After each progress reply the peer waits for an acknowledgement before it sends the next.
    // The status 0 at the end, without a record, finishes the loop.
    peer.expectRequest()
        .reply(FakeReply::status(SYS_SVR_TO_CLI_COLL_STAT).record(&first, "CollOprStat_PI", PROT_NATIVE))
        .readRawInt32()
        .reply(FakeReply::status(SYS_SVR_TO_CLI_COLL_STAT).record(&second, "CollOprStat_PI", PROT_NATIVE))
        .readRawInt32()
        .reply(FakeReply::status(0));
    ClientConn* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    CollInpNew collInp{};
    std::snprintf(collInp.collName, sizeof(collInp.collName), "/z/home/alice/c");
    CollOprStat* stat = nullptr;
    testing::internal::CaptureStdout();
    int status = apiRmColl(conn, &collInp, &stat);
    EXPECT_EQ(status, SYS_SVR_TO_CLI_COLL_STAT);
    // apiRmColl returns with the first progress record and its status. This call takes both over,
    // prints and acknowledges, and reads further replies until the status is no longer the
    // progress one.
    EXPECT_EQ(readCollOprStat(conn, stat, 1, status), 0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "num files done = 1, totalFileCnt = UNKNOWN, bytesWritten = 10, last file done: /z/home/alice/c/a\n"
              "num files done = 2, totalFileCnt = 3, bytesWritten = 20, last file done: /z/home/alice/c/b\n");
    closeConnection(conn);
    peer.join();

    int acks = 0;
    for (const FakeReceived& msg : peer.received()) {
        // Acknowledgements are bare 32-bit integers and not packed messages, so they are picked
        // out by kind.
        if (msg.kind != FakeReceived::RawInt32) continue;
        acks++;
        EXPECT_EQ(static_cast<unsigned>(msg.rawValue), 0x05F5E0FDu);
    }
    EXPECT_EQ(acks, 2);
}

TEST(ApiRequest, CollectionStatusLoopPrintsNothingWhenQuiet) {
    CollOprStat progress{};
    FakePeer peer;
    peer.expectRequest()
        .reply(FakeReply::status(SYS_SVR_TO_CLI_COLL_STAT).record(&progress, "CollOprStat_PI", PROT_NATIVE))
        .readRawInt32()
        .reply(FakeReply::status(CAT_NO_ACCESS_PERMISSION));
    ClientConn* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    CollInpNew collInp{};
    CollOprStat* stat = nullptr;
    testing::internal::CaptureStdout();
    int status = apiRmColl(conn, &collInp, &stat);
    // The third argument of 0 switches off the printing but not the acknowledgement, which the
    // peer still waits for. The final status, here an error, is returned to the caller.
    EXPECT_EQ(readCollOprStat(conn, stat, 0, status), CAT_NO_ACCESS_PERMISSION);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    closeConnection(conn);
    peer.join();
}

TEST(ApiRequest, BranchReadSendsNothing) {
    FakePeer peer;
    // The reply is scripted without a request before it, because the call under test just reads.
    peer.reply(FakeReply::status(42));
    ClientConn* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(branchReadAndProcApiReply(conn, 681, nullptr, nullptr), 42);
    // No second reply is scripted, so an unknown number has to be refused before reading, or the
    // call would wait for one.
    EXPECT_EQ(branchReadAndProcApiReply(conn, 999, nullptr, nullptr), SYS_UNMATCHED_API_NUM);
    closeConnection(conn);
    peer.join();
    EXPECT_TRUE(apiRequests(peer).empty());
}

// A server that sends its reply a byte at a time is never silent for as long
// as one read waits, yet it is given up when the whole reply is late.
TEST(ApiRequest, ServerTricklingAReplyFailsAtTheReplyDeadline) {
    const int savedTimeout = getReplyTimeout(), savedDeadline = getReplyDeadline();
    setReplyTimeout(1);
    setReplyDeadline(1);
    FakePeer peer;
    peer.expectRequest().run([](FakeSession& session) {
        // The complete reply as bytes, so only the pace of sending is unusual, not the content.
        const std::string bytes = FakeReply::status(0).wire();
        pollfd client{session.fd, POLLIN, 0};
        for (char byte : bytes) {  // until the client gives up and leaves
            session.sendRaw(std::string(1, byte));
            // Waits up to 100 ms for something from the client and sends the next byte if nothing
            // comes. Any event, including the client closing, ends the trickle.
            if (poll(&client, 1, 100) != 0) break;
        }
        session.readMessage();
    });
    ClientConn* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    GenQueryInp inp{};
    inp.maxRows = 10;
    addInxIval(&inp.selectInp, 501, 1);
    GenQueryOut* out = nullptr;
    // The system's error number is subtracted from the base error, so the caller can tell a
    // timeout from a closed connection.
    EXPECT_EQ(rcGenQuery(conn, &inp, &out), SYS_HEADER_READ_LEN_ERR - ETIMEDOUT);
    EXPECT_EQ(out, nullptr);
    setReplyTimeout(savedTimeout);
    setReplyDeadline(savedDeadline);
    clearRecord(&inp);
    closeConnection(conn);
    peer.join();
}

TEST(ApiRequest, ServerSilentMidReplyFailsAfterTheReplyTimeout) {
    int saved = getReplyTimeout();
    // The short limit is in force while the connection is opened and put back right after, before
    // the ASSERT, so a failed connection does not leave it set for later tests.
    setReplyTimeout(1);
    FakePeer peer;
    peer.expectRequest().run([](FakeSession& session) {
        session.sendRaw(std::string("\0\0", 2));  // half a header, then nothing
        session.readMessage();                    // until the client gives up and leaves
    });
    ClientConn* conn = connectTo(peer);
    setReplyTimeout(saved);
    ASSERT_NE(conn, nullptr);
    GenQueryInp inp{};
    inp.maxRows = 10;
    addInxIval(&inp.selectInp, 501, 1);
    GenQueryOut* out = nullptr;
    // Two bytes are less than the four of the length field, so the client is still waiting for the
    // length when it gives up. Any negative status will do.
    EXPECT_LT(rcGenQuery(conn, &inp, &out), 0);
    EXPECT_EQ(out, nullptr);
    clearRecord(&inp);
    closeConnection(conn);
    peer.join();
}

}  // namespace
