/*
 * Checks rmUtil first against a scripted peer and then against a real grid. The peer tests queue
 * the replies, start the peer, call rmUtil, then close the connection and join before they look at
 * the received messages, which pins down request numbers, keywords and acknowledgements. The grid
 * tests share one server with a second resource, upload their own files and judge a removal by
 * listing what is left.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/error_codes.h"
#include "core/keywords.h"
#include "core/msg.h"
#include "ops/put_util.h"
#include "ops/repl_util.h"
#include "ops/rm_util.h"
#include "tree_compare.h"

namespace {

using namespace treecmp;

// ---- against the scripted peer ------------------------------------------------

TEST(RmUtilPeer, CollectionWithoutRecurseSendsNothing) {
    // No exchange is scripted because the refusal has to come from the client itself; the count of
    // 0 API requests after the join confirms it.
    FakePeer peer;
    peer.start();
    ClientConn* conn = connectToPeer(peer);
    ASSERT_NE(conn, nullptr);
    koltArgs args{};
    Paths paths;
    paths.src("/demoZone/home/alice/coll", COLL_OBJ_T, EXIST_ST);
    EXPECT_EQ(rmUtil(conn, nullptr, &args, paths.ptr()), USER_INPUT_OPTION_ERR);
    closeConnection(conn);
    peer.join();
    EXPECT_EQ(apiRequestCount(peer), 0);
}

TEST(RmUtilPeer, CollectionRemovalAnswersEveryProgressReply) {
    FakePeer peer;
    peer.expectRequest();
    // Each progress reply is paired with the read of one raw integer, so the client has to
    // acknowledge a reply before the script moves on. The first reports 10 of 30 files and 1000
    // bytes, the last 30 of 30 and 3000.
    for (int i = 1; i <= 3; i++) {
        CollOprStat stat{};
        stat.filesCnt = i * 10;
        stat.totalFileCnt = 30;
        stat.bytesWritten = i * 1000;
        snprintf(stat.lastObjPath, MAX_NAME_LEN, "/demoZone/home/alice/coll/f%d", i);
        peer.reply(FakeReply::status(SYS_SVR_TO_CLI_COLL_STAT).record(&stat, "CollOprStat_PI", PROT_NATIVE));
        peer.readRawInt32();
    }
    // The final status has no integer read after it: it ends the exchange and must not be
    // acknowledged like the progress replies.
    peer.reply(FakeReply::status(0));
    peer.start();
    ClientConn* conn = connectToPeer(peer);
    ASSERT_NE(conn, nullptr);

    koltArgs args{};
    args.recurseFlag = 1;
    Paths paths;
    paths.src("/demoZone/home/alice/coll", COLL_OBJ_T, EXIST_ST);
    EXPECT_EQ(rmUtil(conn, nullptr, &args, paths.ptr()), 0);
    closeConnection(conn);
    peer.join();

    std::vector<FakeReceived> got = peer.received();
    ASSERT_GE(got.size(), 6u);  // startup, request, three acknowledgements, disconnect
    EXPECT_EQ(got[1].header.intInfo, 679);
    auto* collInp = static_cast<CollInpNew*>(got[1].unpack("CollInpNew_PI", PROT_NATIVE));
    ASSERT_NE(collInp, nullptr);
    EXPECT_STREQ(collInp->collName, "/demoZone/home/alice/coll");
    // Comparing the whole map also fails on a keyword too many, for example a force flag that
    // nobody asked for.
    EXPECT_EQ(keyWordsOf(collInp->condInput), (std::map<std::string, std::string>{{RECURSIVE_OPR_KW, ""}}));
    freeRecord(collInp);
    for (int i = 2; i <= 4; i++) {
        EXPECT_EQ(got[i].kind, FakeReceived::RawInt32);
        EXPECT_EQ(got[i].rawValue, SYS_CLI_TO_SVR_COLL_STAT_REPLY);
    }
    EXPECT_EQ(got[5].kind, FakeReceived::Message);
    EXPECT_STREQ(got[5].header.type, "KOLT_DISCONNECT") << "nothing between the final status and the end";
}

TEST(RmUtilPeer, OneReplicaRemovalSendsReplNumWithoutForce) {
    // Both cases name replica 1. With force 0 the request may carry the replica number alone; with
    // force 1 the force keyword joins it with an empty value.
    const struct {
        int force;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {0, {{REPL_NUM_KW, "1"}}},
        {1, {{REPL_NUM_KW, "1"}, {FORCE_FLAG_KW, ""}}},
    };
    for (const auto& c : cases) {
        // A new peer and connection for each case keep requests[0] the removal under test.
        FakePeer peer;
        peer.expectRequest().reply(FakeReply::status(0));
        peer.start();
        ClientConn* conn = connectToPeer(peer);
        ASSERT_NE(conn, nullptr);
        koltArgs args{};
        args.forceFlag = c.force;
        args.replNumFlag = 1;
        args.replNumText = "1";
        Paths paths;
        paths.src("/demoZone/home/alice/f.txt", DATA_OBJ_T, EXIST_ST);
        EXPECT_EQ(rmUtil(conn, nullptr, &args, paths.ptr()), 0);
        closeConnection(conn);
        peer.join();
        std::vector<FakeReceived> requests = peer.requests();
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].header.intInfo, 615);
        auto* inp = static_cast<DataObjInp*>(requests[0].unpack("DataObjInp_PI", PROT_NATIVE));
        ASSERT_NE(inp, nullptr);
        EXPECT_STREQ(inp->objPath, "/demoZone/home/alice/f.txt");
        EXPECT_EQ(keyWordsOf(inp->condInput), c.expected);
        freeRecord(inp);
    }
}

TEST(RmUtilPeer, MissingSourceIsRememberedAndTheOthersGoOn) {
    FakePeer peer;
    peer.expectRequest().reply(FakeReply::status(USER_FILE_DOES_NOT_EXIST));  // stat of the first
    peer.expectRequest().reply(FakeReply::status(0));                         // unlink of the second
    peer.start();
    ClientConn* conn = connectToPeer(peer);
    ASSERT_NE(conn, nullptr);
    koltArgs args{};
    Paths paths;
    // The first source has no type yet, so rmUtil has to ask the server about it. The second is
    // already marked as an existing data object and goes straight to its unlink, which is why two
    // scripted exchanges are enough.
    paths.src("/demoZone/home/alice/gone").src("/demoZone/home/alice/there", DATA_OBJ_T, EXIST_ST);
    // The error of the first source survives the success of the second, so a caller can tell that
    // part of the list failed.
    EXPECT_EQ(rmUtil(conn, nullptr, &args, paths.ptr()), USER_INPUT_PATH_ERR);
    closeConnection(conn);
    peer.join();
    std::vector<FakeReceived> requests = peer.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].header.intInfo, 633);
    EXPECT_EQ(requests[1].header.intInfo, 615);
}

// ---- against a real server ----------------------------------------------------

class RmUtilTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static pointer takes over ownership from the smart pointer, so the server lives
        // until TearDownTestSuite deletes it.
        grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}}).release();
        vault_ = new TempDir;
        std::string output;
        if (grid_->admin({"mkresc", "resc2", "--vault", vault_->path()}, "", &output) != 0)
            ADD_FAILURE() << "mkresc: " << output;
    }
    static void TearDownTestSuite() {
        // The grid goes before the vault because resc2 stores its files in that directory while
        // the server runs.
        delete grid_;
        delete vault_;
    }

    // ASSERT_EQ needs a void function, and a failure leaves just this helper: the calling test
    // carries on with its next statement.
    static void upload(Session& s, const std::string& local, int type, const std::string& dest) {
        koltArgs args{};
        args.recurseFlag = 1;
        Paths paths;
        paths.src(local, type, EXIST_ST).to(dest, UNKNOWN_OBJ_T, UNKNOWN_ST, ".");
        ASSERT_EQ(putUtil(s.conn, &s.env, &args, paths.ptr()), 0);
    }
    // args comes by value, so anything rmUtil changes through the pointer stays out of the
    // caller's copy.
    static int remove(Session& s, const std::string& path, koltArgs args) {
        Paths paths;
        paths.src(path);
        return rmUtil(s.conn, &s.env, &args, paths.ptr());
    }

    static TestGrid* grid_;
    static TempDir* vault_;
};
TestGrid* RmUtilTest::grid_ = nullptr;
TempDir* RmUtilTest::vault_ = nullptr;

TEST_F(RmUtilTest, CollectionGoesToTheTrashThenForGood) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    writeFile(local / "doomed/a", content("a", 10));
    writeFile(local / "doomed/sub/b", content("b", 20));
    upload(s, local / "doomed", LOCAL_DIR_T, s.home);

    koltArgs noRecurse{};
    EXPECT_EQ(remove(s, s.home + "/doomed", noRecurse), USER_INPUT_OPTION_ERR);
    // The refusal must come before anything is removed, so the whole tree is compared and not just
    // the top collection.
    expectSameTree(s.conn, local / "doomed", s.home + "/doomed");

    koltArgs recurse{};
    recurse.recurseFlag = 1;
    ASSERT_EQ(remove(s, s.home + "/doomed", recurse), 0);
    koltPath gone{};
    snprintf(gone.outPath, MAX_NAME_LEN, "%s/doomed", s.home.c_str());
    EXPECT_EQ(getPathObjType(s.conn, &gone), NOT_EXIST_ST);
    clearKoltPath(&gone);
    // Without forceFlag the removal is a move: the tree turns up complete, subcollection included,
    // under the user's trash.
    expectSameTree(s.conn, local / "doomed", grid_->trash("alice") + "/doomed");
}

TEST_F(RmUtilTest, OneReplicaRemovalKeepsTheOther) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    writeFile(local / "two-copies.txt", content("two", 500));
    upload(s, local / "two-copies.txt", LOCAL_FILE_T, s.home);
    koltArgs repl{};
    repl.destRescFlag = 1;
    repl.destRescText = "resc2";
    Paths replPaths;
    replPaths.src(s.home + "/two-copies.txt");
    ASSERT_EQ(replUtil(s.conn, &s.env, &repl, replPaths.ptr()), 0);

    // Lists the replica numbers of the one object, straight from the server at each call, so the
    // same lambda serves before and after the removal.
    auto replicas = [&] {
        std::vector<int> numbers;
        CollHandle handle{};
        EXPECT_EQ(rclOpenCollection(s.conn, s.home.c_str(), LONG_METADATA_FG | NO_TRIM_REPL_FG, &handle), 0);
        CollEnt entry;
        while (rclReadCollection(s.conn, &handle, &entry) >= 0)
            if (entry.objType == DATA_OBJ_T && std::string(entry.dataName) == "two-copies.txt")
                numbers.push_back(entry.replNum);
        releaseCollHandle(&handle);
        return numbers;
    };
    std::vector<int> before = replicas();
    ASSERT_EQ(before.size(), 2u);

    koltArgs one{};
    one.replNumFlag = 1;
    // The string has a name so that the characters behind c_str() stay alive until remove returns.
    // The number is taken from the listing instead of being assumed: if before is {0, 1}, the text
    // is "1" and the list afterwards has to be {0}.
    const std::string replNum = std::to_string(before[1]);
    one.replNumText = replNum.c_str();
    ASSERT_EQ(remove(s, s.home + "/two-copies.txt", one), 0);
    EXPECT_EQ(replicas(), std::vector<int>{before[0]});
    // The listing alone shows that a replica entry is left; size and checksum show that it still
    // describes the uploaded content.
    Tree onServer = serverTree(s.conn, s.home);
    EXPECT_EQ(onServer["two-copies.txt"], (Entry{500, fileMd5(local / "two-copies.txt")}));
}

TEST_F(RmUtilTest, ServerRefusalPassesThroughAndOtherSourcesGoOn) {
    Session alice(*grid_, "alice", "alice-pw");
    TempDir local;
    writeFile(local / "not-yours.txt", content("n", 10));
    upload(alice, local / "not-yours.txt", LOCAL_FILE_T, alice.home);
    Session bob(*grid_, "bob", "bob-pw");
    writeFile(local / "bobs.txt", content("b", 10));
    upload(bob, local / "bobs.txt", LOCAL_FILE_T, bob.home);

    koltArgs args{};
    Paths paths;
    // Marking the first source as existing sends bob's removal request to the server without a
    // lookup first, so the status tested below is the answer to the removal.
    paths.src(alice.home + "/not-yours.txt", DATA_OBJ_T, EXIST_ST).src(bob.home + "/bobs.txt");
    // The server's refusal comes back as it is (a server may also hide what
    // the user cannot see).
    int status = rmUtil(bob.conn, &bob.env, &args, paths.ptr());
    EXPECT_TRUE(status == CAT_NO_ACCESS_PERMISSION || status == USER_FILE_DOES_NOT_EXIST) << status;
    // Alice's own session does the looking, since bob's might not show her file even when it is
    // still there.
    EXPECT_EQ(serverTree(alice.conn, alice.home).count("not-yours.txt"), 1u);
    EXPECT_EQ(serverTree(bob.conn, bob.home).count("bobs.txt"), 0u) << "the second source was removed";
}

}  // namespace
