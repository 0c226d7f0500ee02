/*
 * Uploads local files to a running test grid, downloads them again and compares bytes, return
 * codes, transfer statistics and progress reports. One grid serves the whole suite, so uploaded
 * objects stay on it from test to test and each test uses object names of its own. Before a test
 * body runs, the fixture makes a new local folder and a logged-in connection, and both are removed
 * afterwards. A Request carries the path, size and keywords of one call; the library may add
 * keywords to it, which the tests read back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/keywords.h"
#include "core/login.h"
#include "ops/paths.h"
#include "ops/query.h"
#include "ops/transfer.h"
#include "support/server_fixture.h"
#include "support/test_content.h"

namespace {

// Since 131 is odd, the bytes run through 256 different values before they repeat. The seed shifts
// the start: seed 3 gives 3, 134, 9 and so on.
std::string patterned(size_t size, int seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed) & 0xff);
    return data;
}

void writeFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::vector<ProgressState> progressCalls;
// The hook gets a pointer to a state that goes on changing, so a copy is kept for each call;
// stored pointers would all show the last count.
void recordProgress(ProgressState* state) { progressCalls.push_back(*state); }

// One request record with its keyword list, freed at the end.
struct Request {
    DataObjInp inp{};
    Request(const std::string& path, long long size = 0) {
        snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
        inp.dataSize = size;
    }
    // clearQueryInput works on a whole query record, so the keyword list is lent to an otherwise
    // empty one. The copy is shallow and shares its list with inp.
    ~Request() {
        GenQueryInp holder{};
        holder.condInput = inp.condInput;
        clearQueryInput(&holder);
    }
    bool has(const char* keyWord) const { return getKeyValue(&inp.condInput, keyWord) != nullptr; }
};

class TransferServer : public ::testing::Test {
protected:
    // The grid has to outlive the fixture object that gtest makes for each test, hence the static
    // pointer that takes ownership through release().
    static void SetUpTestSuite() { grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release(); }
    static void TearDownTestSuite() {
        delete grid_;
        grid_ = nullptr;
    }
    void SetUp() override {
        char tmpl[] = "/tmp/nimbo-xfer-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        conn_ = login();
        ASSERT_NE(conn_, nullptr);
        progressCalls.clear();
    }
    void TearDown() override {
        // The hook is set without naming a connection, so it would stay active for the next test
        // if it were not taken out here.
        setProgressHook(nullptr);
        closeConnection(conn_);
        std::system(("rm -rf " + dir_).c_str());
    }
    // Returns null if either step fails. A connection that opened but was refused at the password
    // is closed here, which leaves the caller nothing to clean up.
    static ClientConn* login() {
        RErrMsg err{};
        ClientConn* conn = openConnection(grid_->host.c_str(), grid_->port, "alice", grid_->zone.c_str(), 0, &err);
        if (conn == nullptr) return nullptr;
        if (loginWithPassword(conn, "alice-pw") < 0) {
            closeConnection(conn);
            return nullptr;
        }
        return conn;
    }
    std::string home() const { return grid_->home("alice"); }

    static TestGrid* grid_;
    std::string dir_;
    ClientConn* conn_ = nullptr;
};
TestGrid* TransferServer::grid_ = nullptr;

TEST_F(TransferServer, RoundTripsAtTheRoadBoundaries) {
    struct Case {
        long long size;
        bool presetInline;
        bool inlineExpected;
    };
    // 33554431 bytes still travel inside the put request, while 33554432 do not, unless the caller
    // has set the keyword beforehand as in the fourth case.
    const Case cases[] = {
        {0, false, true},       {33554431, false, true},  {33554432, false, false},
        {33554432, true, true}, {41943040, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.presetInline ? " dataIncluded" : ""));
        std::string local = dir_ + "/up" + std::to_string(n);
        std::string object = home() + "/obj" + std::to_string(n++);
        // n has already moved on at this point, so obj0 is filled with seed 1, obj1 with seed 2,
        // and so on.
        const std::string data = patterned(static_cast<size_t>(c.size), n);
        writeFile(local, data);
        Request put(object);
        if (c.presetInline) setKeyValue(&put.inp.condInput, DATA_INCLUDED_KW, "");
        ASSERT_EQ(rcDataObjPut(conn_, &put.inp, local.c_str()), 0);
        // The keyword is looked up in the caller's own request, because the put adds it there when
        // it picks the inline way.
        EXPECT_EQ(put.has(DATA_INCLUDED_KW), c.inlineExpected);
        EXPECT_EQ(conn_->transStat.bytesWritten, c.size);

        std::string back = local + ".back";
        Request get(object, c.size);
        setKeyValue(&get.inp.condInput, VERIFY_CHKSUM_KW, "");
        ASSERT_EQ(rcDataObjGet(conn_, &get.inp, back.c_str()) >= 0, true);
        // The comparison sits inside EXPECT_TRUE so that a mismatch does not make gtest print up
        // to 40 MiB of bytes.
        EXPECT_TRUE(readFile(back) == data);
        char sum[33];
        ASSERT_EQ(chksumLocFile(back.c_str(), sum), 0);
        EXPECT_EQ(std::string(sum).size(), 32u);
    }
}

TEST_F(TransferServer, TenBlockPutCallsTheHookAtTheEighthBlockAndAtTheEnd) {
    // These are ten blocks of 4194304 bytes. The hook is expected after eight of them, at
    // 33554432, and once more at the end.
    const long long size = 41943040;
    std::string local = dir_ + "/ten";
    writeFile(local, patterned(size, 3));
    setProgressHook(recordProgress);
    conn_->progressState.currentSize = size;
    Request put(home() + "/ten");
    ASSERT_EQ(rcDataObjPut(conn_, &put.inp, local.c_str()), 0);
    ASSERT_EQ(progressCalls.size(), 2u);
    EXPECT_EQ(progressCalls[0].currentDone, 33554432);
    EXPECT_EQ(progressCalls[1].currentDone, size);

    progressCalls.clear();
    // The progress state belongs to the connection and outlives the put, so the count is set back
    // before the get.
    conn_->progressState.currentDone = 0;
    std::string back = dir_ + "/ten.back";
    Request get(home() + "/ten", size);
    ASSERT_GE(rcDataObjGet(conn_, &get.inp, back.c_str()), 0);
    ASSERT_EQ(progressCalls.size(), 2u);
    EXPECT_EQ(progressCalls[1].currentDone, size);
    EXPECT_EQ(readFile(back).size(), static_cast<size_t>(size));
}

TEST_F(TransferServer, ExistingLocalFileNeedsForceFlag) {
    std::string local = dir_ + "/small";
    writeFile(local, "small data");
    Request put(home() + "/small");
    ASSERT_EQ(rcDataObjPut(conn_, &put.inp, local.c_str()), 0);
    std::string target = dir_ + "/existing";
    writeFile(target, "keep me");
    Request get(home() + "/small");
    EXPECT_EQ(rcDataObjGet(conn_, &get.inp, target.c_str()), OVERWITE_WITHOUT_FORCE_FLAG);
    EXPECT_EQ(readFile(target), "keep me");
    setKeyValue(&get.inp.condInput, FORCE_FLAG_KW, "");
    EXPECT_GE(rcDataObjGet(conn_, &get.inp, target.c_str()), 0);
    EXPECT_EQ(readFile(target), "small data");

    Request missing(home() + "/no-such-object");
    // The target exists by now, so without the flag the get would stop at the overwrite check and
    // not get as far as the missing object.
    setKeyValue(&missing.inp.condInput, FORCE_FLAG_KW, "");
    EXPECT_LT(rcDataObjGet(conn_, &missing.inp, target.c_str()), 0);
    EXPECT_EQ(readFile(target), "small data") << "a failed get keeps the previous file";
}

TEST_F(TransferServer, GetToStandardOutput) {
    std::string local = dir_ + "/out";
    writeFile(local, "printed\n");
    Request put(home() + "/printed");
    ASSERT_EQ(rcDataObjPut(conn_, &put.inp, local.c_str()), 0);
    std::string captured = dir_ + "/captured";
    // Text already buffered for stdout has to go out before the descriptor is switched, or it
    // would land in the captured file.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    Request get(home() + "/printed");
    int status = rcDataObjGet(conn_, &get.inp, "-");
    // This flush must come before the descriptor is restored, so that output still in the stdio
    // buffer reaches the file. The checks wait until stdout is back.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fd);
    EXPECT_GE(status, 0);
    EXPECT_EQ(readFile(captured), "printed\n");
}

TEST_F(TransferServer, RegisteredChecksumMatchesTheLocalOne) {
    std::string local = dir_ + "/sum";
    writeFile(local, patterned(100000, 9));
    Request put(home() + "/sum");
    // The checksum goes into the put's own keyword list, so the upload carries it to the server,
    // and the path lookup below brings it back for comparison.
    ASSERT_EQ(rcChksumLocFile(local.c_str(), REG_CHKSUM_KW, &put.inp.condInput), 0);
    ASSERT_EQ(rcDataObjPut(conn_, &put.inp, local.c_str()), 0);
    koltPath path{};
    snprintf(path.outPath, sizeof path.outPath, "%s", (home() + "/sum").c_str());
    ASSERT_EQ(getPathObjType(conn_, &path), EXIST_ST);
    EXPECT_EQ(path.objType, DATA_OBJ_T);
    EXPECT_EQ(path.size, 100000);
    EXPECT_STREQ(path.chksum, getKeyValue(&put.inp.condInput, REG_CHKSUM_KW));
    clearKoltPath(&path);
}

TEST_F(TransferServer, PortalRoadMovesLargeFilesBothWays) {
    closeConnection(conn_);
    // Cleared so that TearDown cannot close the old connection a second time if something throws
    // before the new login.
    conn_ = nullptr;
    grid_->turnPortalOn();
    conn_ = login();
    ASSERT_NE(conn_, nullptr);
    // 41955385 bytes is past the inline limit and no multiple of the block size, so the end of the
    // file is not on a block boundary.
    const long long size = 41943040 + 12345;
    std::string local = dir_ + "/portal";
    const std::string data = patterned(size, 5);
    writeFile(local, data);
    Request put(home() + "/portal");
    ASSERT_EQ(rcDataObjPut(conn_, &put.inp, local.c_str()), 0);
    EXPECT_EQ(conn_->transStat.numThreads, 1);
    std::string back = dir_ + "/portal.back";
    Request get(home() + "/portal", size);
    ASSERT_GE(rcDataObjGet(conn_, &get.inp, back.c_str()), 0);
    EXPECT_TRUE(readFile(back) == data);
}

}  // namespace
