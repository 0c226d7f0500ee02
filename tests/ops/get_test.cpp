/*
 * Tests downloads in two ways. The GetUtilTest cases run getUtil against a real server, on a
 * collection that is uploaded once for the suite and only read afterwards, so each test downloads
 * into a local folder of its own. The GetCollUtilPeer cases call getCollUtil directly on a
 * connection to a FakePeer, which plays answers a well-behaved server would not give: names that
 * climb out of the folder, a failing listing and a tree without end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/error_codes.h"
#include "ops/get_util.h"
#include "ops/put_util.h"
#include "ops/transfer.h"
#include "tree_compare.h"

namespace {

using namespace treecmp;

// Folders are walked but not counted, so a result of 0 still allows empty folders to have been
// created.
int regularFilesBelow(const std::string& dir) {
    int count = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) count += e.is_regular_file();
    return count;
}

// ---- against a real server ----------------------------------------------------

class GetUtilTest : public ::testing::Test {
protected:
    // Five files with 1234 + 0 + 300000 + 7 + 64 = 301305 bytes, plus one empty folder; the
    // progress test relies on these totals. The modes are set before the upload because the
    // download test expects them to come back from the server.
    static void SetUpTestSuite() {
        grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release();
        source_ = new TempDir;
        writeFile(*source_ / "coll/a.txt", content("a", 1234));
        writeFile(*source_ / "coll/zero", "");
        writeFile(*source_ / "coll/sub/b", content("b", 300000));
        writeFile(*source_ / "coll/sub/deep/c", content("c", 7));
        std::filesystem::create_directories(*source_ / "coll/empty");
        writeFile(*source_ / "coll/tool", content("tool", 64));
        chmod((*source_ / "coll/a.txt").c_str(), 0600);
        chmod((*source_ / "coll/tool").c_str(), 04755);
        Session s(*grid_, "alice", "alice-pw");
        koltArgs args{};
        args.recurseFlag = 1;
        Paths paths;
        paths.src(*source_ / "coll", LOCAL_DIR_T, EXIST_ST).to(s.home, UNKNOWN_OBJ_T, UNKNOWN_ST, ".");
        ASSERT_EQ(putUtil(s.conn, &s.env, &args, paths.ptr()), 0);
    }
    static void TearDownTestSuite() {
        delete grid_;
        delete source_;
    }

    // The window's download: the source of unknown kind into an existing
    // local folder.
    static int download(Session& s, const std::string& path, const std::string& folder, bool recurse,
                        bool force = false) {
        // The folder exists, so the result appears below it under the last part of path: home/coll
        // arrives as folder/coll.
        koltArgs args{};
        args.recurseFlag = recurse;
        args.forceFlag = force;
        Paths paths;
        paths.src(path).to(folder, LOCAL_DIR_T, EXIST_ST);
        return getUtil(s.conn, &s.env, &args, paths.ptr());
    }

    static TestGrid* grid_;
    static TempDir* source_;
};
TestGrid* GetUtilTest::grid_ = nullptr;
TempDir* GetUtilTest::source_ = nullptr;

TEST_F(GetUtilTest, CollectionWithoutRecurseTransfersNothing) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    EXPECT_EQ(download(s, s.home + "/coll", local.path(), false), USER_INPUT_OPTION_ERR);
    EXPECT_EQ(regularFilesBelow(local.path()), 0);
}

TEST_F(GetUtilTest, CollectionArrivesWholeAndMatchesTheServer) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    ASSERT_EQ(download(s, s.home + "/coll", local.path(), true), 0);
    expectSameTree(s.conn, local / "coll", s.home + "/coll");
    // The first comparison is with the server's listing, this one with the files that were
    // originally uploaded.
    EXPECT_EQ(localTree(local / "coll"), localTree(*source_ / "coll"));
    struct stat st;
    ASSERT_EQ(stat((local / "coll/sub").c_str(), &st), 0);
    // The mask leaves only bits outside 0750: a folder with 0755 gives 0005 and fails, one with
    // 0700 gives 0 and passes.
    EXPECT_EQ(st.st_mode & 07777 & ~0750, 0u) << "folders are never wider than 0750";
    ASSERT_EQ(stat((local / "coll/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the object's data mode comes back";
    // umask can only be read by setting it, so it is set to 0 and put back at once. The source
    // mode 04755 loses its set-id bit and then the masked bits: a mask of 022 gives 0755, one of
    // 077 gives 0700.
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(stat((local / "coll/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u & ~mask) << "permission bits only, never set-id bits";

    // Again without forceFlag: every file exists already.
    EXPECT_EQ(download(s, s.home + "/coll", local.path(), true), OVERWITE_WITHOUT_FORCE_FLAG);
    // With force the same download overwrites the files that made the previous call fail.
    EXPECT_EQ(download(s, s.home + "/coll", local.path(), true, true), 0);
    expectSameTree(s.conn, local / "coll", s.home + "/coll");
}

TEST_F(GetUtilTest, SingleObjectIntoFolder) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    ASSERT_EQ(download(s, s.home + "/coll/sub/b", local.path(), false), 0);
    EXPECT_EQ(fileMd5(local / "b"), fileMd5(*source_ / "coll/sub/b"));
}

// The hook is a plain function without a context argument, so the calls are gathered in a global.
// Each state is stored by value, which keeps it as it was at that call.
std::vector<ProgressState> progressCalls;
void recordProgress(ProgressState* state) { progressCalls.push_back(*state); }

TEST_F(GetUtilTest, ProgressTotalsCountTheWholeCollection) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    progressCalls.clear();
    setProgressHook(recordProgress);
    int status = download(s, s.home + "/coll", local.path(), true);
    // The hook is taken out before the first assertion, so a failure cannot leave it installed for
    // later tests.
    setProgressHook(nullptr);
    ASSERT_EQ(status, 0);
    int starts = 0;
    for (const ProgressState& p : progressCalls) {
        // The totals must be complete from the first call on, so the collection has to be counted
        // before any transfer reports progress. The empty file counts as a file and adds no bytes.
        EXPECT_EQ(p.filesTotal, 5);
        EXPECT_EQ(p.bytesTotal, 1234 + 300000 + 7 + 64);
        // Phase 0 is counted as the start of a file, which must happen once for each of the five.
        starts += p.phase == 0;
    }
    EXPECT_EQ(starts, 5);
    EXPECT_EQ(s.conn->progressState.filesDone, 5);
    EXPECT_EQ(s.conn->progressState.bytesDone, 1234 + 300000 + 7 + 64);
}

TEST_F(GetUtilTest, MountedSubCollectionIsCountedAndDownloaded) {
    TempDir mounted;
    writeFile(mounted / "m1", content("m1", 111));
    writeFile(mounted / "deeper/m2", content("m2", 222));
    Session s(*grid_, "alice", "alice-pw");
    ASSERT_EQ(mkColl(s.conn, (s.home + "/withmount").c_str()), 0);
    std::string output;
    // The parent collection must exist before the local folder is mounted below it.
    ASSERT_EQ(grid_->admin({"mkmount", s.home + "/withmount/mnt", mounted.path()}, "", &output), 0) << output;
    TempDir local;
    progressCalls.clear();
    setProgressHook(recordProgress);
    int status = download(s, s.home + "/withmount", local.path(), true);
    setProgressHook(nullptr);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(progressCalls.empty());
    // Only the first call is checked: it must already include both mounted files, 111 + 222 = 333
    // bytes, one of them in a deeper folder.
    EXPECT_EQ(progressCalls.front().filesTotal, 2);
    EXPECT_EQ(progressCalls.front().bytesTotal, 333);
    EXPECT_EQ(localTree(local / "withmount/mnt"), localTree(mounted.path()));
}

// ---- names a hostile server could send ----------------------------------------

TEST(GetCollUtilPeer, ServerNamesThatLeaveTheFolderAreRefused) {
    FakePeer peer;
    const std::string coll = "/demoZone/home/alice/evil";
    // Each entry is a column number with its values, one per row. These two rows are
    // sub-collections whose last name is ".." and empty.
    QueryPage subColls({{501, {coll + "/..", coll + "/"}},
                        {503, {"alice", "alice"}},
                        {508, {"0", "0"}},
                        {509, {"0", "0"}},
                        {510, {"", ""}},
                        {511, {"", ""}},
                        {512, {"", ""}}});
    // Four object names that do not name a plain file in the folder: a climb, the parent, the
    // folder itself and a path with a slash. column() repeats one value for each of them to fill
    // the other columns.
    const std::vector<std::string> names = {"../escape", "..", ".", "a/b"};
    auto column = [&](const std::string& v) { return std::vector<std::string>(names.size(), v); };
    QueryPage dataObjs({{501, column(coll)},
                        {403, names},
                        {401, {"1", "2", "3", "4"}},
                        {421, column("0")},
                        {407, column("5")},
                        {420, column("0")},
                        {419, column("0")}});
    // The replies are played in the order the walk asks: stat, then sub-collections, then data
    // objects.
    peer.expectRequest().reply(collectionStatReply());  // open
    peer.expectRequest().reply(subColls.reply());       // sub-collections
    peer.expectRequest().reply(dataObjs.reply());       // data objects
    peer.start();
    ClientConn* conn = connectToPeer(peer);
    ASSERT_NE(conn, nullptr);

    TempDir local;
    // The download goes one level below the temporary folder, so a file that escaped through ".."
    // would land in local and show up in localTree.
    std::filesystem::create_directory(local / "inside");
    koltArgs args{};
    args.recurseFlag = 1;
    DataObjInp inp{};
    testing::internal::CaptureStderr();
    int status = getCollUtil(conn, coll.c_str(), (local / "inside").c_str(), nullptr, &args, &inp);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, USER_INPUT_PATH_ERR);
    closeConnection(conn);
    peer.join();

    EXPECT_EQ(apiRequestCount(peer), 3) << "no transfer was asked for";
    // Two sub-collections and four objects make six refusals, so one bad name does not end the
    // walk before the others are looked at.
    EXPECT_EQ(countLines(log, {"refusing server name"}), 6) << log;
    EXPECT_TRUE(localTree(local.path()) == (Tree{{"inside", Entry{}}})) << "nothing was written anywhere";
    clearKeyVal(&inp.condInput);
}

// A collection whose listing fails is a failed download, not an empty one;
// what could be listed still arrives.
TEST(GetCollUtilPeer, FailedListingFailsTheWalk) {
    FakePeer peer;
    const std::string coll = "/demoZone/home/alice/broken";
    peer.expectRequest().reply(collectionStatReply());           // open
    // The walk must remember this error and still ask for the data objects. The reply without rows
    // that follows is an ordinary empty listing and must not replace the error.
    peer.expectRequest().reply(FakeReply::status(CAT_SQL_ERR));  // sub-collections
    peer.expectRequest().reply(FakeReply::status(CAT_NO_ROWS_FOUND));
    peer.start();
    ClientConn* conn = connectToPeer(peer);
    ASSERT_NE(conn, nullptr);
    TempDir local;
    koltArgs args{};
    args.recurseFlag = 1;
    DataObjInp inp{};
    testing::internal::CaptureStderr();
    const int status = getCollUtil(conn, coll.c_str(), local.path().c_str(), nullptr, &args, &inp);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, CAT_SQL_ERR);
    closeConnection(conn);
    peer.join();
    clearKeyVal(&inp.condInput);
}

// A server whose every collection holds one deeper sub-collection: the walk
// ends on the path length limit with an error, never on the stack.
TEST(GetCollUtilPeer, EndlesslyDeepTreeEndsWithAnError) {
    FakePeer peer;
    int levels = 0;
    // How many requests will come is not known beforehand, so the peer computes its answers
    // instead of playing a fixed list. The loop ends when reading fails or a message carries
    // intInfo 0.
    peer.run([&levels](FakeSession& session) {
        FakeReceived request;
        while (session.readMessage(&request) && request.header.intInfo != 0) {
            if (request.header.intInfo == 633) {
                session.send(collectionStatReply());
                continue;
            }
            auto* query = static_cast<GenQueryInp*>(request.unpack("GenQueryInp_PI", PROT_NATIVE));
            // A first condition on column 502 is taken as the sub-collection query; other queries
            // are answered with no rows. The condition is copied into parent before freeRecord
            // releases the request.
            const bool collQuery = query && query->sqlCondInp.isLen > 0 && query->sqlCondInp.inx[0] == 502;
            std::string parent = collQuery ? query->sqlCondInp.svalue[0] : "";
            freeRecord(query);
            if (!collQuery) {
                session.send(FakeReply::status(CAT_NO_ROWS_FOUND));
                continue;
            }
            // Keeps what stands between the first and the last quote: =
            // '/demoZone/home/alice/deep' becomes /demoZone/home/alice/deep, and the reply then
            // names /demoZone/home/alice/deep/x.
            parent = parent.substr(parent.find('\'') + 1);
            parent.resize(parent.rfind('\''));
            levels++;
            QueryPage page({{501, {parent + "/x"}},
                            {503, {"alice"}},
                            {508, {"0"}},
                            {509, {"0"}},
                            {510, {""}},
                            {511, {""}},
                            {512, {""}}});
            session.send(page.reply());
        }
    });
    peer.start();
    ClientConn* conn = connectToPeer(peer);
    ASSERT_NE(conn, nullptr);
    TempDir local;
    koltArgs args{};
    args.recurseFlag = 1;
    DataObjInp inp{};
    testing::internal::CaptureStderr();
    int status = getCollUtil(conn, "/demoZone/home/alice/deep", local.path().c_str(), nullptr, &args, &inp);
    testing::internal::GetCapturedStderr();
    EXPECT_LT(status, 0);
    // Closing the connection lets the peer's read loop end, so join can return. levels is read
    // only after that, once the peer no longer changes it.
    closeConnection(conn);
    peer.join();
    // Each level adds the two characters of "/x" to a path of 25, so 400 levels make 825. A count
    // above that shows the walk really went deep and did not fail early for another reason.
    EXPECT_GT(levels, 400);
    clearKeyVal(&inp.condInput);
}

}  // namespace
