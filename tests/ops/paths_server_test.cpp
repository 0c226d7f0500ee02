/*
 * Checks how resolveKoltTarget turns sources and one destination into target paths when at least
 * one side lives on a running server. The suite shares one grid, while each test opens its own
 * connection and temporary folder. A test queues paths with source() and dest(), resolves them,
 * then reads the result through target() and asks the server through exists(). Alice's home
 * collection outlives the single test, so each test has to use names in it that no other test
 * creates.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/conn.h"
#include "core/env.h"
#include "core/error_codes.h"
#include "core/login.h"
#include "ops/paths.h"
#include "support/server_fixture.h"

namespace {

class PathsServer : public ::testing::Test {
protected:
    // release() hands the grid to a raw static pointer, so TearDownTestSuite has to delete it; no
    // smart pointer owns it after this line.
    static void SetUpTestSuite() { grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release(); }
    static void TearDownTestSuite() {
        delete grid_;
        grid_ = nullptr;
    }
    // A failing ASSERT here makes gtest skip the test body but still run TearDown, so TearDown can
    // meet a null conn_ or an empty dir_.
    void SetUp() override {
        RErrMsg err{};
        conn_ = openConnection(grid_->host.c_str(), grid_->port, "alice", grid_->zone.c_str(), 0, &err);
        ASSERT_NE(conn_, nullptr);
        ASSERT_EQ(loginWithPassword(conn_, "alice-pw"), 0);
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/nimbo-paths-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        home_ = grid_->home("alice");
    }
    void TearDown() override {
        clearKoltPathInp(&inp_);
        closeConnection(conn_);
        std::system(("rm -rf " + dir_).c_str());
    }
    // Starts from a zeroed koltPath, so a second resolve in the same test sees no type or state
    // left by the first. objType tells the sides apart: UNKNOWN_OBJ_T for a server path,
    // UNKNOWN_FILE_T for a local one. inp_ only points at dest_, which lives as long as the
    // fixture.
    koltPath* dest(const std::string& path, int objType) {
        dest_ = koltPath{};
        dest_.objType = objType;
        snprintf(dest_.inPath, sizeof dest_.inPath, "%s", path.c_str());
        inp_.destPath = &dest_;
        return &dest_;
    }
    // addSrcInPath appends, so the new entry sits at numSrc - 1. Calling this twice queues two
    // sources for one resolve.
    void source(const std::string& path, int objType) {
        addSrcInPath(&inp_, path.c_str());
        inp_.srcPath[inp_.numSrc - 1].objType = objType;
    }
    // Meaningful only between a successful resolve and the next clearKoltPathInp.
    std::string target(int i = 0) const { return inp_.targPath[i].outPath; }
    // Asks the server for the state of a path, which getPathObjType reads from outPath and not
    // from inPath. The result is compared with EXIST_ST or NOT_EXIST_ST.
    int exists(const std::string& path) {
        koltPath p{};
        snprintf(p.outPath, sizeof p.outPath, "%s", path.c_str());
        int state = getPathObjType(conn_, &p);
        clearKoltPath(&p);
        return state;
    }

    static TestGrid* grid_;
    ClientConn* conn_ = nullptr;
    koltEnv env_{};
    koltPathInp inp_{};
    koltPath dest_{};
    std::string dir_, home_;
};
TestGrid* PathsServer::grid_ = nullptr;

TEST_F(PathsServer, PutOneFileIntoACollectionOrOntoANewPath) {
    std::string file = dir_ + "/report.txt";
    std::ofstream(file) << "x";
    source(file, UNKNOWN_FILE_T);
    dest(home_, UNKNOWN_OBJ_T);
    ASSERT_EQ(resolveKoltTarget(conn_, &env_, &inp_, KOLT_OPR_PUT_GET_COPY), 0);
    EXPECT_EQ(target(), home_ + "/report.txt");
    EXPECT_EQ(inp_.targPath[0].objType, DATA_OBJ_T);
    // Brings numSrc back to 0. Without it the next source would be the second in the list, and two
    // sources cannot go onto a new path.
    clearKoltPathInp(&inp_);

    source(file, UNKNOWN_FILE_T);
    dest(home_ + "/renamed.txt", UNKNOWN_OBJ_T);
    ASSERT_EQ(resolveKoltTarget(conn_, &env_, &inp_, KOLT_OPR_PUT_GET_COPY), 0);
    EXPECT_EQ(target(), home_ + "/renamed.txt");
}

// One source may name a new path, but two need a collection that exists already. The refusal must
// also leave nothing behind on the server.
TEST_F(PathsServer, TwoFilesOntoAMissingCollectionFail) {
    std::string a = dir_ + "/a", b = dir_ + "/b";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    source(a, UNKNOWN_FILE_T);
    source(b, UNKNOWN_FILE_T);
    dest(home_ + "/missing", UNKNOWN_OBJ_T);
    EXPECT_EQ(resolveKoltTarget(conn_, &env_, &inp_, KOLT_OPR_PUT_GET_COPY), USER_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(exists(home_ + "/missing"), NOT_EXIST_ST);
}

// Resolving a folder source is not read-only: it composes home/photos and creates that collection
// before any file is sent.
TEST_F(PathsServer, FolderUploadCreatesTheTargetCollection) {
    std::string folder = dir_ + "/photos";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    source(folder, UNKNOWN_FILE_T);
    dest(home_, UNKNOWN_OBJ_T);
    ASSERT_EQ(resolveKoltTarget(conn_, &env_, &inp_, KOLT_OPR_PUT_GET_COPY), 0);
    EXPECT_EQ(target(), home_ + "/photos");
    EXPECT_EQ(exists(home_ + "/photos"), EXIST_ST);
}

TEST_F(PathsServer, CollectionDownloadCreatesTheLocalSubDirectory) {
    ASSERT_EQ(mkColl(conn_, (home_ + "/album").c_str()), 0);
    // The first pass creates the local album folder and the second finds it there; both must give
    // the same target and type.
    for (int pass = 0; pass < 2; ++pass) {
        source(home_ + "/album", UNKNOWN_OBJ_T);
        dest(dir_, UNKNOWN_FILE_T);
        ASSERT_EQ(resolveKoltTarget(conn_, &env_, &inp_, KOLT_OPR_PUT_GET_COPY), 0);
        EXPECT_EQ(target(), dir_ + "/album");
        EXPECT_EQ(inp_.targPath[0].objType, LOCAL_DIR_T);
        clearKoltPathInp(&inp_);
    }
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/album").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// With KOLT_OPR_PUT_GET_COPY a collection target is created while resolving. KOLT_OPR_MOVE only
// composes the path, here into/from, and leaves the server unchanged.
TEST_F(PathsServer, MoveComposesTheTargetWithoutCreatingIt) {
    ASSERT_EQ(mkColl(conn_, (home_ + "/from").c_str()), 0);
    ASSERT_EQ(mkColl(conn_, (home_ + "/into").c_str()), 0);
    source(home_ + "/from", UNKNOWN_OBJ_T);
    dest(home_ + "/into", UNKNOWN_OBJ_T);
    ASSERT_EQ(resolveKoltTarget(conn_, &env_, &inp_, KOLT_OPR_MOVE), 0);
    EXPECT_EQ(target(), home_ + "/into/from");
    EXPECT_EQ(exists(home_ + "/into/from"), NOT_EXIST_ST);
}

TEST_F(PathsServer, MissingSourceAndMkCollTwice) {
    source(home_ + "/nothing-here", UNKNOWN_OBJ_T);
    dest(dir_, UNKNOWN_FILE_T);
    EXPECT_EQ(resolveKoltTarget(conn_, &env_, &inp_, KOLT_OPR_PUT_GET_COPY), USER_INPUT_PATH_ERR);
    EXPECT_EQ(mkColl(conn_, (home_ + "/twice").c_str()), 0);
    EXPECT_EQ(mkColl(conn_, (home_ + "/twice").c_str()), 0) << "an existing collection counts as success";
}

}  // namespace
