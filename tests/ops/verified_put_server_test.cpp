// MD5-verified puts and gets against a real server, by the block road and by
// the portal road: the server checks what it stored against the client's
// checksum while the bytes come in.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/keywords.h"
#include "core/login.h"
#include "ops/put_util.h"
#include "ops/query.h"
#include "ops/transfer.h"
#include "support/server_fixture.h"
#include "support/test_content.h"

namespace {

// Owns the keyword list of one request and releases it at the end of the scope. Copies would share
// that list, so a Request is built in place and only its inp is passed on, by pointer.
struct Request {
    DataObjInp inp{};
    explicit Request(const std::string& path) {
        snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
        setKeyValue(&inp.condInput, FORCE_FLAG_KW, "");
    }
    ~Request() {
        // The release function takes a query input, so the list is lent to a temporary one.
        GenQueryInp holder{};
        holder.condInput = inp.condInput;
        clearQueryInput(&holder);
    }
};

// The parameter chooses the road: true turns the portal on, false leaves the transfer to blocks.
class VerifiedPutServer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}}});
        // This comes before the connection is opened, so the session runs under that setting from
        // its start.
        if (GetParam()) grid_->turnPortalOn();
        dir_ = grid_->root + "/../client-files";
        std::system(("mkdir -p " + dir_).c_str());
        RErrMsg err{};
        conn_ = openConnection(grid_->host.c_str(), grid_->port, "alice", grid_->zone.c_str(), 0, &err);
        ASSERT_NE(conn_, nullptr);
        ASSERT_EQ(loginWithPassword(conn_, "alice-pw"), 0);
    }
    void TearDown() override {
        // A failed assertion in SetUp still leads here, possibly with no connection opened.
        if (conn_ != nullptr) closeConnection(conn_);
        std::system(("rm -rf " + dir_).c_str());
    }

    std::unique_ptr<TestGrid> grid_;
    std::string dir_;
    ClientConn* conn_ = nullptr;
};

TEST_P(VerifiedPutServer, ChecksumsOfStreamedTransfersAreCheckedBothWays) {
    // The long long literal keeps the product out of int arithmetic, and the extra 12345 bytes
    // leave a partial block at the end.
    const long long size = 2LL * TRANS_BLOCK_SIZE * PROGRESS_BLOCKS + 12345;
    std::string local = dir_ + "/big";
    writeRandomFile(local, size, 77);
    std::string object = grid_->home("alice") + "/big";

    Request wrong(object);
    // The value has the length and digits of an MD5 but does not belong to the random file, so the
    // refusal comes from comparing.
    setKeyValue(&wrong.inp.condInput, VERIFY_CHKSUM_KW, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(rcDataObjPut(conn_, &wrong.inp, local.c_str()), USER_CHKSUM_MISMATCH);

    for (const char* keyword : {VERIFY_CHKSUM_KW, REG_CHKSUM_KW}) {
        SCOPED_TRACE(keyword);
        Request put(object);
        // Hashes the local file and stores the result under the given keyword, from where the last
        // check of the loop reads it back.
        ASSERT_EQ(rcChksumLocFile(local.c_str(), keyword, &put.inp.condInput), 0);
        ASSERT_EQ(rcDataObjPut(conn_, &put.inp, local.c_str()), 0);
        // Confirms that the intended road was really taken; otherwise both parameters could pass
        // by the same one.
        EXPECT_EQ(conn_->transStat.numThreads, GetParam() ? 1 : 0);

        // The verified get compares the registered checksum with the download.
        Request get(object);
        setKeyValue(&get.inp.condInput, VERIFY_CHKSUM_KW, "");
        std::string back = dir_ + "/back";
        ASSERT_EQ(rcDataObjGet(conn_, &get.inp, back.c_str()), 0);
        char sum[NAME_LEN] = "";
        ASSERT_EQ(chksumLocFile(back.c_str(), sum), 0);
        EXPECT_STREQ(sum, getKeyValue(&put.inp.condInput, keyword));
    }
}

// The upload utility hashes a streamed file while it sends it and compares
// its MD5 with the one the server registered for the stored bytes.
TEST_P(VerifiedPutServer, UtilityHashesStreamedFilesWhileSending) {
    // Just above the inline limit, so the content is streamed and not sent within the request.
    const long long size = MAX_INLINE_TRANSFER_SIZE + 4321;
    const std::string local = dir_ + "/streamed";
    writeRandomFile(local, size, 78);
    char expected[NAME_LEN] = "";
    ASSERT_EQ(chksumLocFile(local.c_str(), expected), 0);
    const std::string object = grid_->home("alice") + "/streamed";
    for (bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "verify" : "register");
        koltArgs args{};
        args.forceFlag = 1;
        // Exactly one of the two checksum flags is set in each round. No checksum is supplied
        // here, unlike in the test above, so the utility has to produce it.
        args.verifyChksumFlag = verify ? 1 : 0;
        args.regChksumFlag = verify ? 0 : 1;
        Request put(object);
        ASSERT_EQ(putFileUtil(conn_, local.c_str(), object.c_str(), size, 0640, &args, &put.inp), 0);

        Request get(object);
        setKeyValue(&get.inp.condInput, VERIFY_CHKSUM_KW, "");
        const std::string back = dir_ + "/streamed.back";
        ASSERT_EQ(rcDataObjGet(conn_, &get.inp, back.c_str()), 0);
        char sum[NAME_LEN] = "";
        ASSERT_EQ(chksumLocFile(back.c_str(), sum), 0);
        // The expected sum was taken before the upload, independently of the one computed while
        // sending.
        EXPECT_STREQ(sum, expected);
    }
}

// The suffixes make a failing run name its road instead of showing a bare index.
INSTANTIATE_TEST_SUITE_P(Roads, VerifiedPutServer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portal" : "Blocks"; });

}  // namespace
