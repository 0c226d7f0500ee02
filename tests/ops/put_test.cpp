/*
 * Runs putUtil against a real server and redirectConnForPut against a scripted peer. The upload
 * tests build a local tree, send it into alice's home and compare what the server holds with what
 * is on disk, including failures in the middle of a walk and progress reports. The grid is shared
 * by the suite and home is not emptied between tests, so every test uploads under a top name of
 * its own. The redirect tests script the replies first, then check both the result and the number
 * of requests that reached the peer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "ops/put_util.h"
#include "ops/transfer.h"
#include "tree_compare.h"

namespace {

using namespace treecmp;

// Owns the grid for the whole suite; the tests log in through a Session of their own and take
// their local folders from a TempDir.
class PutUtilTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release(); }
    static void TearDownTestSuite() {
        delete grid_;
        grid_ = nullptr;
    }

    // Uploads a local folder into alice's home with the options the window's
    // folder upload sets.
    int uploadFolder(Session& s, const std::string& folder, bool force = false) {
        // The zeroed arguments leave every other option off, so a plain call recurses but does not
        // overwrite.
        koltArgs args{};
        args.recurseFlag = 1;
        args.forceFlag = force;
        Paths paths;
        // The destination is home itself with its kind left unknown. The folder's own name is
        // added while the target is resolved, which is why the tests look under home/tree,
        // home/twice and so on.
        paths.src(folder, LOCAL_DIR_T, EXIST_ST).to(s.home, UNKNOWN_OBJ_T, UNKNOWN_ST, ".");
        return putUtil(s.conn, &s.env, &args, paths.ptr());
    }

    static TestGrid* grid_;
};
TestGrid* PutUtilTest::grid_ = nullptr;

// Covers what a walk over files alone would lose: a file of zero bytes, an empty folder at the top
// and another one below a sub-folder.
TEST_F(PutUtilTest, FolderWithEmptySubFolderArrivesWhole) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    const std::string top = local / "tree";
    writeFile(top + "/a.txt", content("a", 1000));
    writeFile(top + "/zero", "");
    writeFile(top + "/sub/b.bin", content("b", 70000));
    writeFile(top + "/sub/deeper/c", content("c", 5));
    std::filesystem::create_directories(top + "/empty");
    std::filesystem::create_directories(top + "/sub/empty-too");

    ASSERT_EQ(uploadFolder(s, top), 0);
    expectSameTree(s.conn, top, s.home + "/tree");
    EXPECT_TRUE(serverTree(s.conn, s.home + "/tree").count("empty")) << "the empty collection exists";
}

// An existing object must not stop the walk. Each of the four files is tried and reported once,
// also those in sub-folders, and the call still returns the overwrite error at the end.
TEST_F(PutUtilTest, SecondUploadWithoutForceFailsForEveryFileAndCompletes) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    const std::string top = local / "twice";
    const std::vector<std::string> files = {"one", "two", "sub/three", "sub/x/four"};
    for (const std::string& f : files) writeFile(top + "/" + f, content(f, 100));
    ASSERT_EQ(uploadFolder(s, top), 0);

    // The new contents are 150 bytes instead of 100, so an overwrite would show in the size alone.
    for (const std::string& f : files) writeFile(top + "/" + f, content(f + "-changed", 150));
    // The result of the call holds a single status, so the failures per file can only be counted
    // in the log on stderr.
    testing::internal::CaptureStderr();
    int status = uploadFolder(s, top);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, OVERWITE_WITHOUT_FORCE_FLAG);
    for (const std::string& f : files)
        EXPECT_EQ(countLines(log, {"putDirUtil: put", top + "/" + f + " failed"}), 1) << f << "\n" << log;

    // Nothing was overwritten; with forceFlag everything is.
    Tree onServer = serverTree(s.conn, s.home + "/twice");
    // The old size of 100 proves that the refused upload left the first version in place.
    EXPECT_EQ(onServer["one"].size, 100);
    ASSERT_EQ(uploadFolder(s, top, true), 0);
    expectSameTree(s.conn, top, s.home + "/twice");
}

// Links to folders are skipped, because following one that points upwards would recurse without
// end. Links to files are uploaded with the content they point to, as an object under the name of
// the link.
TEST_F(PutUtilTest, SymbolicLinksToFoldersAreNotFollowed) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    const std::string top = local / "links";
    writeFile(top + "/real/file", content("real", 300));
    std::filesystem::create_directory_symlink(top, top + "/real/loop");  // would never end
    std::filesystem::create_directory_symlink(top + "/real", top + "/alias");
    std::filesystem::create_symlink(top + "/real/file", top + "/file-link");

    ASSERT_EQ(uploadFolder(s, top), 0);
    Tree onServer = serverTree(s.conn, s.home + "/links");
    EXPECT_EQ(onServer.count("alias"), 0u);
    EXPECT_EQ(onServer.count("real/loop"), 0u);
    ASSERT_EQ(onServer.count("file-link"), 1u) << "a link to a file is uploaded as that file";
    // Compared with the checksum of the real file, so an object holding the link text would fail.
    EXPECT_EQ(onServer["file-link"].md5, fileMd5(top + "/real/file"));
    expectSameTree(s.conn, top, s.home + "/links");
}

// The broken link sorts between "a" and "c". If the walk stopped at it, "c" would be missing on
// the server; instead the error is kept and returned once the rest has been sent.
TEST_F(PutUtilTest, DanglingLinkIsAFailingEntryAndTheWalkGoesOn) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    const std::string top = local / "dangling";
    writeFile(top + "/a", content("a", 10));
    std::filesystem::create_symlink(top + "/nowhere", top + "/b-broken");
    writeFile(top + "/c", content("c", 20));
    EXPECT_EQ(uploadFolder(s, top), USER_INPUT_PATH_ERR);
    expectSameTree(s.conn, top, s.home + "/dangling");
}

TEST_F(PutUtilTest, FolderWithoutRecurseIsRefused) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    writeFile(local / "norec/f", "x");
    // recurseFlag stays 0 here, and a folder source then has to be refused as an option error.
    koltArgs args{};
    Paths paths;
    paths.src(local / "norec", LOCAL_DIR_T, EXIST_ST).to(s.home, UNKNOWN_OBJ_T, UNKNOWN_ST, ".");
    EXPECT_EQ(putUtil(s.conn, &s.env, &args, paths.ptr()), USER_INPUT_OPTION_ERR);
}

// ---- progress ----------------------------------------------------------------

std::vector<ProgressState> progressCalls;
// The hook is a plain function and cannot capture, hence the list at namespace scope. It stores a
// copy of the state, because the counters behind the pointer go on changing during the upload.
void recordProgress(ProgressState* state) { progressCalls.push_back(*state); }

TEST_F(PutUtilTest, ProgressTotalsComeFirstThenEachFileStarts) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    const std::string top = local / "three";
    writeFile(top + "/f1", content("1", 10));
    writeFile(top + "/f2", content("2", 200));
    writeFile(top + "/f3", content("3", 3000));
    // The list is global and could hold calls from an earlier run in the same process.
    progressCalls.clear();
    setProgressHook(recordProgress);
    int status = uploadFolder(s, top);
    // The hook is removed before the status is asserted, since a failing ASSERT leaves the test at
    // once and would keep it installed for the tests that follow.
    setProgressHook(nullptr);
    ASSERT_EQ(status, 0);

    std::vector<std::string> started;
    // The totals must already be final in the very first call: 3 files and 10 + 200 + 3000 = 3210
    // bytes. That holds only if the tree is counted before the first file is sent. Calls with
    // phase 0 mark the start of a file and give the order of the upload.
    for (const ProgressState& p : progressCalls) {
        EXPECT_EQ(p.filesTotal, 3);
        EXPECT_EQ(p.bytesTotal, 3210);
        if (p.phase == 0) started.push_back(p.currentFile);
    }
    EXPECT_EQ(started, (std::vector<std::string>{top + "/f1", top + "/f2", top + "/f3"}));
    // After the upload the counters kept on the connection must have reached the totals.
    EXPECT_EQ(s.conn->progressState.filesDone, 3);
    EXPECT_EQ(s.conn->progressState.bytesDone, 3210);
}

TEST_F(PutUtilTest, SingleFileIntoCollectionAndOntoNewName) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    const std::string file = local / "single.dat";
    writeFile(file, content("single", 4096));
    koltArgs args{};
    {
        Paths paths;
        // An existing collection as destination keeps the file's own name, while the path in the
        // next block does not exist and becomes the new name.
        paths.src(file, LOCAL_FILE_T, EXIST_ST, 4096).to(s.home);
        ASSERT_EQ(putUtil(s.conn, &s.env, &args, paths.ptr()), 0);
    }
    {
        Paths paths;
        paths.src(file, LOCAL_FILE_T, EXIST_ST, 4096).to(s.home + "/renamed.dat");
        ASSERT_EQ(putUtil(s.conn, &s.env, &args, paths.ptr()), 0);
    }
    // Home also holds what other tests uploaded, so only the two expected entries are looked up
    // and the whole tree is not compared.
    Tree onServer = serverTree(s.conn, s.home);
    EXPECT_EQ(onServer["single.dat"], (Entry{4096, fileMd5(file)}));
    EXPECT_EQ(onServer["renamed.dat"], (Entry{4096, fileMd5(file)}));
}

// ---- bulk upload host redirect, against the scripted peer ------------------------

TEST(RedirectConnForPut, ThisAddressOrEmptyKeepsTheConnection) {
    // Both answers mean that the current server takes the upload. The connection must then stay
    // the same, and the single request counted below is the question itself.
    for (const char* answer : {"thisAddress", ""}) {
        FakePeer peer;
        // The script has to be complete before start(), as the peer answers from it in order.
        peer.expectRequest().reply(FakeReply::status(0).record(answer, "STR_PI", PROT_NATIVE));
        peer.start();
        ClientConn* conn = connectToPeer(peer);
        ASSERT_NE(conn, nullptr);
        ClientConn* before = conn;
        koltEnv env{};
        EXPECT_EQ(redirectConnForPut(conn, &env, "/demoZone/home/alice/up", 0), 0) << answer;
        EXPECT_EQ(conn, before);
        closeConnection(conn);
        // Waits until the peer has finished, so the recorded requests are complete when they are
        // read.
        peer.join();
        std::vector<FakeReceived> requests = peer.requests();
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].header.intInfo, 686);
        auto* inp = static_cast<DataObjInp*>(requests[0].unpack("DataObjInp_PI", PROT_NATIVE));
        ASSERT_NE(inp, nullptr);
        EXPECT_STREQ(inp->objPath, "/demoZone/home/alice/up");
        // The unpacked record belongs to the test and is not released with the peer.
        freeRecord(inp);
        EXPECT_EQ(apiRequestCount(peer), 1);
    }
}

// A redirect that fails must leave the caller with a usable connection, so the old one may be
// given up only after the new one works.
TEST(RedirectConnForPut, UnreachableHostKeepsTheOldConnection) {
    FakePeer peer;
    peer.expectRequest().reply(FakeReply::status(0).record("127.0.0.1", "STR_PI", PROT_NATIVE));
    peer.expectRequest().reply(FakeReply::status(0));  // the connection still works afterwards
    peer.start();
    ClientConn* conn = connectToPeer(peer);
    ASSERT_NE(conn, nullptr);
    ClientConn* before = conn;
    koltEnv env{};
    env.nimboPort = 1;  // nothing listens there
    snprintf(env.nimboUserName, NAME_LEN, "alice");
    snprintf(env.nimboZone, NAME_LEN, "demoZone");
    EXPECT_LT(redirectConnForPut(conn, &env, "/demoZone/home/alice/up", 0), 0);
    EXPECT_EQ(conn, before);
    // Uses the second scripted reply. A matching pointer alone would not show that the old
    // connection is still open and in step with the server.
    EXPECT_EQ(mkColl(conn, "/demoZone/home/alice/up"), 0);
    closeConnection(conn);
    peer.join();
    // One request asked for the host and one made the collection; the failed attempt on the other
    // port never reached this peer.
    EXPECT_EQ(apiRequestCount(peer), 2);
}

}  // namespace
