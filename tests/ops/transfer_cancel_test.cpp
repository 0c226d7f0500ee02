// Cancelling transfers on both roads and in both directions: the server's
// object and the local file stay as they were.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/login.h"
#include "ops/paths.h"
#include "ops/query.h"
#include "ops/transfer.h"
#include "support/server_fixture.h"
#include "support/test_content.h"

namespace {

constexpr long long MiB = 1024 * 1024;

// The stream is a temporary that closes at the end of the statement, so the data is in the file
// when the function returns.
void writeFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// The user's Cancel arrives at the first progress report.
void cancelOnProgress(ProgressState*) { requestTransferCancel(); }

// A thread of its own: its Cancel arrives at its first progress report.
std::atomic<bool> threadCancel{false};
void cancelThreadOnProgress(ProgressState*) { threadCancel.store(true); }

// One transfer request for one object path. The force keyword is set only on demand, since its
// mere presence counts and its value is empty.
struct Request {
    DataObjInp inp{};
    explicit Request(const std::string& path, bool force = false) {
        snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
        if (force) setKeyValue(&inp.condInput, FORCE_FLAG_KW, "");
    }
    ~Request() {
        // The keyword list is released by lending it to an otherwise empty query record, whose
        // cleanup covers condInput.
        GenQueryInp holder{};
        holder.condInput = inp.condInput;
        clearQueryInput(&holder);
    }
};

// A folder that can't be opened gives an empty list, the same as an empty folder. Names come in
// readdir order, so comparing more than one would need a sort.
std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    return names;
}

struct Road {
    const char* name;
    bool portal;
    long long size;  // large enough for a progress report before the end
};

// Runs every case once per road. The two servers are shared by the suite, while each test gets its
// own connection, temporary folder and object name, so an object left behind doesn't disturb the
// next case.
class TransferCancel : public ::testing::TestWithParam<Road> {
protected:
    static void SetUpTestSuite() {
        // The bool doubles as the array index: grids_[0] serves the block road and grids_[1] the
        // portal road.
        for (bool portal : {false, true}) {
            auto grid = TestGrid::start({.users = {{"alice", "alice-pw"}}});
            if (portal) grid->turnPortalOn();
            grids_[portal] = grid.release();
        }
    }
    static void TearDownTestSuite() {
        for (TestGrid*& g : grids_) {
            delete g;
            g = nullptr;
        }
    }
    void SetUp() override {
        grid_ = grids_[GetParam().portal];
        char tmpl[] = "/tmp/nimbo-cancel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        RErrMsg err{};
        conn_ = openConnection(grid_->host.c_str(), grid_->port, "alice", grid_->zone.c_str(), 0, &err);
        ASSERT_NE(conn_, nullptr);
        ASSERT_GE(loginWithPassword(conn_, "alice-pw"), 0);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = info->name();
        // Left in place, the slash would make the part before it a collection that doesn't exist:
        // "Case/portal" becomes the single name "Case_portal".
        std::replace(leaf.begin(), leaf.end(), '/', '_');  // "Case/road"
        object_ = grid_->home("alice") + "/" + leaf;
        data_ = contentOf(static_cast<size_t>(GetParam().size), 7);
        local_ = dir_ + "/big";
        writeFile(local_, data_);
    }
    void TearDown() override {
        // The hook and the cancel request belong to no connection, so they are reset here too, in
        // case a test ended while one was still set.
        setProgressHook(nullptr);
        clearTransferCancel();
        if (conn_) closeConnection(conn_);
        std::system(("rm -rf " + dir_).c_str());
    }

    int put(const std::string& local, bool force = false) {
        Request req(object_, force);
        return rcDataObjPut(conn_, &req.inp, local.c_str());
    }
    int get(const std::string& local, bool force = false) {
        Request req(object_, force);
        return rcDataObjGet(conn_, &req.inp, local.c_str());
    }
    // Runs one transfer that gets cancelled at its first progress report. The hook and the request
    // are both cleared before returning, so the next transfer runs to its end. A transfer that
    // never reports progress would not be cancelled.
    int cancelled(const std::function<int()>& transfer) {
        setProgressHook(cancelOnProgress);
        const int status = transfer();
        setProgressHook(nullptr);
        clearTransferCancel();
        return status;
    }
    // The question goes over the connection that was just cancelled, so a correct answer also
    // needs that connection to be in step.
    bool objectExists() {
        koltPath path{};
        snprintf(path.outPath, sizeof path.outPath, "%s", object_.c_str());
        return getPathObjType(conn_, &path) == EXIST_ST;
    }
    // The object's bytes as the server holds them now.
    std::string serverBytes() {
        const std::string back = dir_ + "/check";
        // A get without the force flag refuses an existing target, so the copy from an earlier
        // call has to go first.
        std::remove(back.c_str());
        if (get(back) < 0) return "<none>";
        return readFile(back);
    }

    static TestGrid* grids_[2];
    TestGrid* grid_ = nullptr;
    ClientConn* conn_ = nullptr;
    std::string dir_, local_, object_, data_;
};

TestGrid* TransferCancel::grids_[2] = {nullptr, nullptr};

TEST_P(TransferCancel, CancelledPutOfANewObjectLeavesNoObject) {
    EXPECT_EQ(cancelled([&] { return put(local_); }), USER_TRANSFER_CANCELLED);
    EXPECT_FALSE(objectExists());
    // The connection is still in step: the same put now goes through.
    ASSERT_EQ(put(local_), 0);
    // One thread for the portal and none for the blocks shows that the transfer took the road the
    // case is meant to cover.
    EXPECT_EQ(conn_->transStat.numThreads, GetParam().portal ? 1 : 0);
    EXPECT_TRUE(serverBytes() == data_);
}

TEST_P(TransferCancel, CancelledOverwriteKeepsTheOldContent) {
    const std::string old = dir_ + "/old";
    writeFile(old, "the old content");
    ASSERT_EQ(put(old), 0);
    // Force is needed to get past the existing object; the cancel then has to strike while the
    // replacement is being sent.
    EXPECT_EQ(cancelled([&] { return put(local_, true); }), USER_TRANSFER_CANCELLED);
    EXPECT_EQ(serverBytes(), "the old content");
}

TEST_P(TransferCancel, CancelledGetLeavesNoLocalFileAndKeepsAnOldOne) {
    ASSERT_EQ(put(local_), 0);
    // A folder of its own makes every leftover visible, temporary names included, without the
    // fixture's "big" file in the listing.
    const std::string into = dir_ + "/into";
    ASSERT_EQ(system(("mkdir " + into).c_str()), 0);
    EXPECT_EQ(cancelled([&] { return get(into + "/fresh"); }), USER_TRANSFER_CANCELLED);
    EXPECT_TRUE(folderEntries(into).empty());

    writeFile(into + "/kept", "local edits");
    EXPECT_EQ(cancelled([&] { return get(into + "/kept", true); }), USER_TRANSFER_CANCELLED);
    EXPECT_EQ(readFile(into + "/kept"), "local edits");
    EXPECT_EQ(folderEntries(into), std::vector<std::string>{"kept"});
    // And a get after the cancel works.
    ASSERT_GE(get(into + "/fresh"), 0);
    EXPECT_TRUE(readFile(into + "/fresh") == data_);
}

TEST_P(TransferCancel, ARequestHeldBeforeAnyTransferStopsEvenSmallOnes) {
    const std::string small = dir_ + "/small";
    writeFile(small, "tiny");
    // The request is made directly and not through the hook, because four bytes may be through
    // before any progress report. It stays in force until it is cleared, after which the same put
    // succeeds.
    requestTransferCancel();
    EXPECT_EQ(put(small), USER_TRANSFER_CANCELLED);
    EXPECT_FALSE(objectExists());
    clearTransferCancel();
    EXPECT_EQ(put(small), 0);
    EXPECT_EQ(serverBytes(), "tiny");
}

TEST_P(TransferCancel, AThreadWithItsOwnControlHeedsOnlyItsOwnFlag) {
    const std::string small = dir_ + "/small";
    writeFile(small, "tiny");
    requestTransferCancel();
    int status = 0;
    std::thread([&] {
        threadCancel.store(false);
        ThreadTransferControl control(cancelThreadOnProgress, threadCancel);
        status = put(small);
    }).join();
    EXPECT_EQ(status, 0) << "the process's request is not this thread's";
    clearTransferCancel();
    EXPECT_EQ(serverBytes(), "tiny");

    std::thread([&] {
        threadCancel.store(false);
        ThreadTransferControl control(cancelThreadOnProgress, threadCancel);
        status = put(local_, true);
    }).join();
    EXPECT_EQ(status, USER_TRANSFER_CANCELLED);
    EXPECT_FALSE(transferCancelRequested()) << "this thread's transfers go on";
    EXPECT_EQ(serverBytes(), "tiny");
}

TEST(TransferCancelName, TheStatusHasAReadableName) {
    EXPECT_STREQ(statusName(USER_TRANSFER_CANCELLED, nullptr), "USER_TRANSFER_CANCELLED");
}

// 48 MiB leaves 16 MiB to send after a block-road report at 32 MiB, so the cancel arrives well
// before the end. The lambda puts the road's name into the test name.
INSTANTIATE_TEST_SUITE_P(Roads, TransferCancel,
                         ::testing::Values(Road{"blocks", false, 48 * MiB}, Road{"portal", true, 136 * MiB}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
