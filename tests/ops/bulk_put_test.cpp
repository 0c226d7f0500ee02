// Uploads of many small files in batches against a real server: what
// arrives, what goes alone, failures of single files, and a server killed
// in the middle of the batches.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/api.h"
#include "core/api_table.h"
#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/record_free.h"
#include "ops/bulk_put.h"
#include "ops/paths.h"
#include "ops/put_util.h"
#include "ops/transfer.h"
#include "tree_compare.h"

namespace {

using namespace treecmp;
namespace fs = std::filesystem;

TransferItem fileItem(const std::string& local, const std::string& objPath) {
    TransferItem item;
    item.localPath = local;
    item.objPath = objPath;
    item.size = static_cast<long long>(fs::file_size(local));
    item.mode = 0644;
    item.inTree = true;
    return item;
}

size_t vaultFiles(const std::string& vault) {
    size_t files = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(vault, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().filename().string()[0] != '.') files++;
    return files;
}

class BulkPutTest : public ::testing::Test {
protected:
    void SetUp() override { grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}}}); }

    // Every file below local/<folder i> as objects of coll/<folder i>.
    std::vector<TransferItem> smallFiles(const std::string& top, const std::string& coll, int count, int folders) {
        std::vector<TransferItem> items;
        for (int i = 0; i < count; i++) {
            const std::string rel = "d" + std::to_string(i % folders) + "/f" + std::to_string(i);
            writeFile(top + "/" + rel, content(rel, static_cast<size_t>(i * 53 % 6000)));
            items.push_back(fileItem(top + "/" + rel, coll + "/" + rel));
        }
        return items;
    }
    void makeFolders(ClientConn* conn, const std::string& coll, int folders) {
        ASSERT_GE(mkColl(conn, coll.c_str()), 0);
        for (int f = 0; f < folders; f++) ASSERT_GE(mkColl(conn, (coll + "/d" + std::to_string(f)).c_str()), 0);
    }

    std::unique_ptr<TestGrid> grid_;
};

TEST_F(BulkPutTest, SmallFilesInBatchesLargeOnesAloneFailuresOneByOne) {
    Session s(*grid_, "alice", "alice-pw");
    ASSERT_TRUE(serverTakesBulkPut(s.conn));
    TempDir local;
    const std::string coll = s.home + "/batched";
    makeFolders(s.conn, coll, 3);
    std::vector<TransferItem> items = smallFiles(local / "tree", coll, 1500, 3);
    writeFile(local / "tree/d0/large", content("large", 3 << 20));
    items.push_back(fileItem(local / "tree/d0/large", coll + "/d0/large"));
    // One name is taken already: that file fails, the others are stored.
    writeFile(local / "taken", "before");
    DataObjInp first{};
    ASSERT_GE(putFileUtil(s.conn, (local / "taken").c_str(), (coll + "/d1/f1").c_str(), 6, 0644, nullptr, &first), 0);
    clearKeyVal(&first.condInput);

    DataObjInp options{};
    std::map<std::string, int> statuses;
    std::vector<std::string> alone;
    {
        BulkPut bulk(
            s.conn, options, nullptr,
            [&](const TransferItem& item) {
                alone.push_back(item.objPath);
                DataObjInp inp{};
                const int status = putFileUtil(s.conn, item.localPath.c_str(), item.objPath.c_str(), item.size,
                                               item.mode, nullptr, &inp);
                clearKeyVal(&inp.condInput);
                return status;
            },
            [&](const TransferItem& item, int status) { statuses[item.objPath] = status; });
        for (const TransferItem& item : items) bulk.add(item);
    }
    EXPECT_EQ(alone, std::vector<std::string>{coll + "/d0/large"});
    ASSERT_EQ(statuses.size(), items.size());
    for (const auto& [path, status] : statuses)
        EXPECT_EQ(status, path == coll + "/d1/f1" ? OVERWITE_WITHOUT_FORCE_FLAG : 0) << path;
    fs::remove(local / "tree/d1/f1");
    writeFile(local / "tree/d1/f1", "before");
    expectSameTree(s.conn, local / "tree", coll);
}

// A name the batch's lines cannot hold goes alone; the others of its batch
// are stored.
TEST_F(BulkPutTest, ANameWithALineBreakGoesAloneAndSpoilsNoBatch) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    const std::string coll = s.home + "/lines";
    makeFolders(s.conn, coll, 1);
    std::vector<TransferItem> items = smallFiles(local / "tree", coll, 10, 1);
    writeFile(local / "tree/d0/two\nlines", "odd");
    items.push_back(fileItem(local / "tree/d0/two\nlines", coll + "/d0/two\nlines"));
    DataObjInp options{};
    std::map<std::string, int> statuses;
    std::vector<std::string> alone;
    {
        BulkPut bulk(
            s.conn, options, nullptr,
            [&](const TransferItem& item) {
                alone.push_back(item.objPath);
                return SYS_NOT_SUPPORTED;
            },
            [&](const TransferItem& item, int status) { statuses[item.objPath] = status; });
        for (const TransferItem& item : items) bulk.add(item);
    }
    const std::string odd = coll + "/d0/two\nlines";
    EXPECT_EQ(alone, std::vector<std::string>{odd});
    ASSERT_EQ(statuses.size(), items.size());
    for (const TransferItem& item : items)
        EXPECT_EQ(statuses[item.objPath], item.objPath == odd ? SYS_NOT_SUPPORTED : 0);
}

// Every object the client was told is stored reads back whole after the
// server was killed in the middle of the batches, and no object is
// visible with bytes other than its file's.
TEST_F(BulkPutTest, ServerKilledMidBatchKeepsEveryReportedObjectWhole) {
    TempDir local;
    std::string coll;
    std::vector<TransferItem> items;
    std::mutex mutex;
    std::set<std::string> stored;
    {
        Session s(*grid_, "alice", "alice-pw");
        coll = s.home + "/crash";
        makeFolders(s.conn, coll, 20);
        items = smallFiles(local / "tree", coll, 6000, 20);
        std::thread upload([&] {
            DataObjInp options{};
            BulkPut bulk(
                s.conn, options, REG_CHKSUM_KW, [](const TransferItem&) { return SYS_NOT_SUPPORTED; },
                [&](const TransferItem& item, int status) {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (status >= 0) stored.insert(item.objPath);
                });
            for (const TransferItem& item : items) bulk.add(item);
        });
        const std::string vault = grid_->root + "/vault";
        for (int i = 0; i < 4000 && vaultFiles(vault) < 1200; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        grid_->kill9();
        upload.join();
    }
    EXPECT_GE(stored.size(), 1u);
    EXPECT_LT(stored.size(), items.size()) << "the kill came too late";

    grid_->restart();
    Session after(*grid_, "alice", "alice-pw");
    const std::string scratch = local / "scratch";
    for (const TransferItem& item : items) {
        const bool told = stored.count(item.objPath) > 0;
        DataObjInp inp{};
        snprintf(inp.objPath, sizeof(inp.objPath), "%s", item.objPath.c_str());
        KoltObjStat* stat = nullptr;
        const int status = rcObjStat(after.conn, &inp, &stat);
        if (stat != nullptr) std::free(stat->specColl);
        std::free(stat);
        if (!told && status < 0) continue;
        ASSERT_GE(status, 0) << item.objPath << " was reported stored";
        std::remove(scratch.c_str());
        const int got = rcDataObjGet(after.conn, &inp, scratch.c_str());
        clearKeyVal(&inp.condInput);
        ASSERT_GE(got, 0) << item.objPath;
        EXPECT_EQ(fileMd5(scratch), fileMd5(item.localPath)) << item.objPath;
    }
}

// Requests no client of this library sends: each is refused whole, or the
// bad entry alone, and nothing of it is stored.
TEST_F(BulkPutTest, BadRequestsAreRefusedAndStoreNothing) {
    Session s(*grid_, "alice", "alice-pw");
    const std::string coll = s.home + "/bad";
    ASSERT_GE(mkColl(s.conn, coll.c_str()), 0);
    const std::string big = "9223372036854775807 420 - " + coll + "/";
    const struct {
        const char* name;
        std::string lines;
        std::string bytes;
        int status;
        std::string failedLine;  // the entry named in the reply, if any
    } cases[] = {
        {"more bytes announced than sent", "5 420 - " + coll + "/a", "abc", SYS_COPY_LEN_ERR, ""},
        {"fewer bytes announced than sent", "1 420 - " + coll + "/a", "abc", SYS_COPY_LEN_ERR, ""},
        {"sizes that add up past any length", big + "a\n" + big + "b", "", SYS_COPY_LEN_ERR, ""},
        {"a negative size", "-1 420 - " + coll + "/a", "", USER_INPUT_OPTION_ERR, ""},
        {"a line that is no entry", "garbage", "", USER_INPUT_OPTION_ERR, ""},
        {"a path outside the zone", "3 420 - /elsewhere/x\n3 420 - " + coll + "/kept", "abcdef", 0, "0"},
        {"a path into another user's home", "3 420 - /" + grid_->zone + "/home/nobody/x", "abc", 0, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataObjInp inp{};
        addKeyVal(&inp.condInput, BULK_ENTRIES_KW, c.lines.c_str());
        std::string bytes = c.bytes;
        BytesBuf stream{static_cast<int>(bytes.size()), bytes.data()};
        KeyValPair* failed = nullptr;
        EXPECT_EQ(procApiRequest(s.conn, BULK_PUT_AN, &inp, &stream, reinterpret_cast<void**>(&failed), nullptr),
                  c.status);
        clearKeyVal(&inp.condInput);
        if (!c.failedLine.empty()) {
            ASSERT_NE(failed, nullptr);
            EXPECT_NE(getValByKey(failed, c.failedLine.c_str()), nullptr);
        }
        if (failed != nullptr) freeRecord(failed);
    }
    const auto stored = serverTree(s.conn, coll);
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored.count("kept"));
}

}  // namespace
