/*
 * Runs cpUtil and mvUtil against one test server that the whole suite shares, and checks the
 * outcome on the server itself. A test logs in as alice, uploads the local tree under a name of
 * its own, copies or moves that collection, and then compares the server's tree with the local
 * one. Objects stay on the server from one test to the next, so the names under alice's home must
 * differ between tests. The local tree is built anew for each test, because gtest makes a new
 * fixture object every time.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/error_codes.h"
#include "ops/cp_util.h"
#include "ops/mv_util.h"
#include "ops/put_util.h"
#include "tree_compare.h"

namespace {

using namespace treecmp;

// Copies and moves on a real server; the local tree the collections came
// from is the reference for every result.
class CopyMoveTest : public ::testing::Test {
protected:
    // release() hands the started server over to the raw static pointer, so TearDownTestSuite has
    // to delete it.
    static void SetUpTestSuite() { grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release(); }
    static void TearDownTestSuite() { delete grid_; }

    // The sizes matter later: the rename test expects 100 bytes for a and 2000 for b. The
    // zero-byte c and the folder without files cover the empty cases.
    void SetUp() override {
        writeFile(local_ / "src/a", content("a", 100));
        writeFile(local_ / "src/sub/b", content("b", 2000));
        writeFile(local_ / "src/sub/c", content("c", 0));
        std::filesystem::create_directories(local_ / "src/zz-empty");  // listed last
    }

    // Uploads the local tree as <home>/<name>.
    void uploadAs(Session& s, const std::string& name) {
        // The collection takes its name from the uploaded folder, so src is first copied to a
        // local folder called name. An older copy is removed before that, or stale files would be
        // uploaded too.
        std::filesystem::remove_all(local_ / name);
        std::filesystem::copy(local_ / "src", local_ / name, std::filesystem::copy_options::recursive);
        koltArgs args{};
        args.recurseFlag = 1;
        Paths paths;
        paths.src(local_ / name, LOCAL_DIR_T, EXIST_ST).to(s.home, UNKNOWN_OBJ_T, UNKNOWN_ST, ".");
        ASSERT_EQ(putUtil(s.conn, &s.env, &args, paths.ptr()), 0);
    }
    static bool exists(Session& s, const std::string& path) {
        koltPath p{};
        snprintf(p.outPath, MAX_NAME_LEN, "%s", path.c_str());
        bool found = getPathObjType(s.conn, &p) == EXIST_ST;
        clearKoltPath(&p);
        return found;
    }
    // The window's paste: sources into an existing collection.
    static koltArgs pasteArgs() {
        // forceFlag stays 0 from the zero initialisation; a test that needs other flags changes
        // the returned copy.
        koltArgs args{};
        args.recurseFlag = 1;
        args.destRescFlag = 1;
        args.destRescText = GRID_RESOURCE;
        return args;
    }

    static TestGrid* grid_;
    TempDir local_;
};
TestGrid* CopyMoveTest::grid_ = nullptr;

TEST_F(CopyMoveTest, CollectionCopyIsCompleteAndLeavesTheSource) {
    Session s(*grid_, "alice", "alice-pw");
    uploadAs(s, "copysrc");
    ASSERT_EQ(mkColl(s.conn, (s.home + "/copydest").c_str()), 0);
    koltArgs args = pasteArgs();
    Paths paths;
    paths.src(s.home + "/copysrc").to(s.home + "/copydest");
    EXPECT_EQ(cpUtil(s.conn, &s.env, &args, paths.ptr()), 0) << "an empty last sub-collection still gives 0";
    // The destination existed before the call, so the copy lands one level below it, under the
    // source's own name. The second comparison shows that the source is still whole.
    expectSameTree(s.conn, local_ / "src", s.home + "/copydest/copysrc");
    expectSameTree(s.conn, local_ / "src", s.home + "/copysrc");
}

TEST_F(CopyMoveTest, CollectionCopyWithoutRecurseIsRefused) {
    Session s(*grid_, "alice", "alice-pw");
    uploadAs(s, "norecsrc");
    ASSERT_EQ(mkColl(s.conn, (s.home + "/norecdest").c_str()), 0);
    koltArgs args = pasteArgs();
    args.recurseFlag = 0;
    Paths paths;
    paths.src(s.home + "/norecsrc").to(s.home + "/norecdest");
    EXPECT_EQ(cpUtil(s.conn, &s.env, &args, paths.ptr()), USER_INPUT_OPTION_ERR);
    // An empty tree here means the refusal came before anything was copied.
    EXPECT_TRUE(serverTree(s.conn, s.home + "/norecdest/norecsrc").empty());
}

TEST_F(CopyMoveTest, CopyOfExistingObjectsNeedsForce) {
    Session s(*grid_, "alice", "alice-pw");
    uploadAs(s, "twicesrc");
    ASSERT_EQ(mkColl(s.conn, (s.home + "/twicedest").c_str()), 0);
    koltArgs args = pasteArgs();
    // The order counts: round one creates the objects, round two meets them without force and is
    // refused, round three overwrites them.
    const struct {
        int force;
        int expected;
    } rounds[] = {{0, 0}, {0, OVERWITE_WITHOUT_FORCE_FLAG}, {1, 0}};
    for (const auto& round : rounds) {
        args.forceFlag = round.force;
        Paths paths;
        paths.src(s.home + "/twicesrc").to(s.home + "/twicedest");
        EXPECT_EQ(cpUtil(s.conn, &s.env, &args, paths.ptr()), round.expected);
    }
    expectSameTree(s.conn, local_ / "src", s.home + "/twicedest/twicesrc");
}

TEST_F(CopyMoveTest, CollectionMoveLeavesNothingBehind) {
    Session s(*grid_, "alice", "alice-pw");
    uploadAs(s, "movesrc");
    ASSERT_EQ(mkColl(s.conn, (s.home + "/movedest").c_str()), 0);
    koltArgs args{};
    args.recurseFlag = 1;
    Paths paths;
    paths.src(s.home + "/movesrc").to(s.home + "/movedest");
    ASSERT_EQ(mvUtil(s.conn, &s.env, &args, paths.ptr()), 0);
    expectSameTree(s.conn, local_ / "src", s.home + "/movedest/movesrc");
    EXPECT_FALSE(exists(s, s.home + "/movesrc"));
}

TEST_F(CopyMoveTest, DataObjectRenameAndMoveOfSeveral) {
    Session s(*grid_, "alice", "alice-pw");
    uploadAs(s, "renames");
    koltArgs none{};
    {
        Paths paths;
        // The target does not exist yet, so this move is a rename; a single data object needs no
        // recurseFlag.
        paths.src(s.home + "/renames/a").to(s.home + "/renames/a-renamed");
        ASSERT_EQ(mvUtil(s.conn, &s.env, &none, paths.ptr()), 0);
    }
    EXPECT_FALSE(exists(s, s.home + "/renames/a"));
    Tree t = serverTree(s.conn, s.home + "/renames");
    EXPECT_EQ(t["a-renamed"], (Entry{100, fileMd5(local_ / "src/a")}));

    koltArgs args{};
    args.recurseFlag = 1;
    Paths several;
    // One source is an object and the other a collection, hence recurseFlag. The target is an
    // existing collection, so both keep their last name below it.
    several.src(s.home + "/renames/a-renamed").src(s.home + "/renames/sub").to(s.home + "/renames/zz-empty");
    ASSERT_EQ(mvUtil(s.conn, &s.env, &args, several.ptr()), 0);
    Tree moved = serverTree(s.conn, s.home + "/renames/zz-empty");
    EXPECT_EQ(moved.size(), 4u);  // a-renamed, sub, sub/b, sub/c
    EXPECT_EQ(moved["sub/b"], (Entry{2000, fileMd5(local_ / "src/sub/b")}));
}

}  // namespace
