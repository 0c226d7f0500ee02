// Downloads of many small objects in batches: against a real server (what
// arrives, what goes alone, failures of single objects), and against a
// scripted server whose replies are broken or hostile (nothing is written
// but the files asked, whole, inside the target folder).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/api.h"
#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/file_md5.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/record_free.h"
#include "ops/bulk_get.h"
#include "ops/bulk_put.h"
#include "ops/get_util.h"
#include "ops/put_util.h"
#include "tree_compare.h"

namespace {

using namespace treecmp;
namespace fs = std::filesystem;

// Every name below a folder, relative to it.
std::set<std::string> namesBelow(const std::string& top) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        names.insert(entry.path().lexically_relative(top).string());
    return names;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class BulkGetTest : public ::testing::Test {
protected:
    void SetUp() override { grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}}); }

    std::unique_ptr<TestGrid> grid_;
};

TEST_F(BulkGetTest, SmallObjectsInBatchesLargeOnesAloneFailuresOneByOne) {
    Session s(*grid_, "alice", "alice-pw");
    ASSERT_TRUE(serverTakesBulkGet(s.conn));
    TempDir local;
    const std::string coll = s.home + "/batched";
    ASSERT_GE(mkColl(s.conn, coll.c_str()), 0);
    DataObjInp putOptions{};
    std::vector<TransferItem> items;
    {
        BulkPut put(
            s.conn, putOptions, nullptr, [](const TransferItem&) { return SYS_NOT_SUPPORTED; },
            [](const TransferItem& item, int status) { EXPECT_GE(status, 0) << item.objPath; });
        for (int i = 0; i < 1500; i++) {
            const std::string name = "f" + std::to_string(i);
            writeFile(local / ("up/" + name), content(name, static_cast<size_t>(i * 53 % 6000)));
            TransferItem item{local / ("up/" + name), coll + "/" + name, i * 53 % 6000, 0640, true, ""};
            put.add(item);
            item.localPath = local / ("down/" + name);
            items.push_back(item);
        }
    }
    writeFile(local / "up/large", content("large", 3 << 20));
    DataObjInp inp{};
    ASSERT_GE(
        putFileUtil(s.conn, (local / "up/large").c_str(), (coll + "/large").c_str(), 3 << 20, 0600, nullptr, &inp), 0);
    clearKeyVal(&inp.condInput);
    items.push_back({local / "down/large", coll + "/large", 3 << 20, 0600, true, ""});
    // One object is gone, one local file is there already: they fail, the
    // others arrive.
    items.push_back({local / "down/gone", coll + "/gone", 10, 0640, true, ""});
    writeFile(local / "down/f7", "before");

    DataObjInp options{};
    std::map<std::string, int> statuses;
    std::vector<std::string> alone;
    {
        BulkGet bulk(
            s.conn, options,
            [&](const TransferItem& item) {
                alone.push_back(item.objPath);
                DataObjInp single{};
                const int status = getDataObjUtil(s.conn, item.objPath.c_str(), item.localPath.c_str(), item.size,
                                                  item.mode, nullptr, &single);
                clearKeyVal(&single.condInput);
                return status;
            },
            [&](const TransferItem& item, int status) { statuses[item.objPath] = status; });
        for (const TransferItem& item : items) bulk.add(item);
    }
    EXPECT_EQ(alone, std::vector<std::string>{coll + "/large"});
    ASSERT_EQ(statuses.size(), items.size());
    for (const auto& [path, status] : statuses) {
        const int expected = path == coll + "/f7"     ? OVERWITE_WITHOUT_FORCE_FLAG
                             : path == coll + "/gone" ? USER_FILE_DOES_NOT_EXIST
                                                      : 0;
        EXPECT_EQ(status, expected) << path;
    }
    EXPECT_EQ(readFile(local / "down/f7"), "before");
    fs::remove(local / "down/f7");
    DataObjInp again{};
    ASSERT_GE(
        getDataObjUtil(s.conn, (coll + "/f7").c_str(), (local / "down/f7").c_str(), 7 * 53, 0640, nullptr, &again), 0);
    clearKeyVal(&again.condInput);
    expectSameTree(s.conn, local / "down", coll);
    struct stat st {};
    ASSERT_EQ(::stat((local / "down/large").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A scripted server answers a bulk get of f1 ("hello") and f2 ("world")
// into target/ with the given lines and bytes.
struct HostileCase {
    const char* name;
    int replyStatus;
    std::string lines;  // "%1" and "%2" stand for the paths of f1 and f2
    std::string bytes;
    int f1;  // the expected statuses; 1: the object went alone
    int f2;
};

std::string withPaths(std::string text, const std::string& coll) {
    for (const auto& [mark, name] : {std::pair{"%1", "f1"}, std::pair{"%2", "f2"}})
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, coll + "/" + name);
    return text;
}

TEST(BulkGetReplies, BrokenOrHostileRepliesWriteNothingButTheFilesAskedWhole) {
    const std::string hello = md5OfBytes("hello", 5), world = md5OfBytes("world", 5);
    const std::string good2 = "5 " + world + " %2";
    const HostileCase cases[] = {
        {"a good reply", 0, "5 " + hello + " %1\n" + good2, "helloworld", 0, 0},
        {"a name outside the folder", 0, "5 " + hello + " /demoZone/home/alice/c/../x\n" + good2, "helloworld",
         UNMATCHED_KEY_OR_INDEX, 0},
        {"an absolute name elsewhere", 0, "5 " + hello + " /etc/x\n" + good2, "helloworld", UNMATCHED_KEY_OR_INDEX, 0},
        {"a name not asked", 0, "5 " + hello + " /demoZone/home/alice/c/f3\n" + good2, "helloworld",
         UNMATCHED_KEY_OR_INDEX, 0},
        {"a short body", 0, "5 " + hello + " %1\n" + good2, "hellowor", SYS_COPY_LEN_ERR, SYS_COPY_LEN_ERR},
        {"more bytes than announced", 0, "5 " + hello + " %1\n" + good2, "helloworld!!", SYS_COPY_LEN_ERR,
         SYS_COPY_LEN_ERR},
        {"a size other than the listing's", 0, "7 " + md5OfBytes("hello!!", 7) + " %1\n" + good2, "hello!!world",
         SYS_COPY_LEN_ERR, 0},
        {"a size past any length", 0, "9223372036854775807 " + hello + " %1\n" + good2, "helloworld", SYS_COPY_LEN_ERR,
         SYS_COPY_LEN_ERR},
        {"a wrong checksum", 0, "5 " + world + " %1\n" + good2, "helloworld", USER_CHKSUM_MISMATCH, 0},
        {"a line missing", 0, good2, "world", SYS_COPY_LEN_ERR, SYS_COPY_LEN_ERR},
        {"a line too many", 0, "5 " + hello + " %1\n" + good2 + "\n0 - %1", "helloworld", SYS_COPY_LEN_ERR,
         SYS_COPY_LEN_ERR},
        {"a line that is no entry", 0, "garbage\n" + good2, "world", SYS_COPY_LEN_ERR, SYS_COPY_LEN_ERR},
        {"no lines at all", 0, "", "", SYS_COPY_LEN_ERR, SYS_COPY_LEN_ERR},
        {"a failed object", 0, "-808000 - %1\n" + good2, "world", -808000, 0},
        {"an object to be got alone", 0, "-66000 - %1\n" + good2, "world", 1, 0},
        {"a server without the call", SYS_UNMATCHED_API_NUM, "", "", 1, 1},
        {"a failed call", SYS_MALLOC_ERR, "", "", SYS_MALLOC_ERR, SYS_MALLOC_ERR},
    };
    const std::string coll = "/demoZone/home/alice/c";
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir local;
        const std::string target = local / "target";
        fs::create_directory(target);
        FakePeer peer;
        Version version{};
        std::snprintf(version.relVersion, sizeof version.relVersion, "kolt2.3");
        std::snprintf(version.apiVersion, sizeof version.apiVersion, "d%s%s", BULK_CALLS_MARK, BULK_GET_MARK);
        peer.version(version);
        KeyValPair out{};
        const std::string lines = withPaths(c.lines, coll);
        addKeyVal(&out, BULK_ENTRIES_KW, lines.c_str());
        FakeReply reply = FakeReply::status(c.replyStatus);
        if (c.replyStatus >= 0) reply.record(&out, "KeyValPair_PI", PROT_NATIVE).byteStream(c.bytes);
        peer.expectRequest().reply(reply);
        peer.start();
        clearKeyVal(&out);
        ClientConn* conn = connectToPeer(peer);
        ASSERT_NE(conn, nullptr);
        std::map<std::string, int> statuses;
        {
            DataObjInp options{};
            BulkGet bulk(
                conn, options, [](const TransferItem&) { return 1; },
                [&](const TransferItem& item, int status) { statuses[item.objPath] = status; });
            for (const char* name : {"f1", "f2"}) bulk.add({target + "/" + name, coll + "/" + name, 5, 0640, true, ""});
        }
        closeConnection(conn);
        peer.join();
        const std::vector<FakeReceived> requests = peer.requests();
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].header.intInfo, BULK_GET_AN);
        EXPECT_EQ(statuses[coll + "/f1"], c.f1);
        EXPECT_EQ(statuses[coll + "/f2"], c.f2);
        std::set<std::string> expected;
        if (c.f1 == 0) expected.insert("target/f1");
        if (c.f2 == 0) expected.insert("target/f2");
        expected.insert("target");
        EXPECT_EQ(namesBelow(local.path()), expected);
        EXPECT_EQ(c.f1 == 0 ? readFile(target + "/f1") : "hello", "hello");
        EXPECT_EQ(c.f2 == 0 ? readFile(target + "/f2") : "world", "world");
    }
}

// The download of a collection (the explorer's, the command's with one job)
// asks for its small objects in one request when the server takes it.
TEST(BulkGetReplies, CollectionDownloadAsksForItsSmallObjectsTogether) {
    FakePeer peer;
    Version version{};
    std::snprintf(version.relVersion, sizeof version.relVersion, "kolt2.3");
    std::snprintf(version.apiVersion, sizeof version.apiVersion, "d%s%s", BULK_CALLS_MARK, BULK_GET_MARK);
    peer.version(version);
    const std::string coll = "/demoZone/home/alice/c";
    QueryPage dataObjs({{501, {coll, coll}},
                        {403, {"f1", "f2"}},
                        {401, {"1", "2"}},
                        {421, {"0", "0"}},
                        {407, {"5", "5"}},
                        {420, {"0", "0"}},
                        {419, {"0", "0"}}});
    KeyValPair out{};
    const std::string lines =
        "5 " + md5OfBytes("hello", 5) + " " + coll + "/f1\n5 " + md5OfBytes("world", 5) + " " + coll + "/f2";
    addKeyVal(&out, BULK_ENTRIES_KW, lines.c_str());
    peer.expectRequest().reply(collectionStatReply());                 // open
    peer.expectRequest().reply(FakeReply::status(CAT_NO_ROWS_FOUND));  // sub-collections
    peer.expectRequest().reply(dataObjs.reply());                      // data objects
    peer.expectRequest().reply(
        FakeReply::status(0).record(&out, "KeyValPair_PI", PROT_NATIVE).byteStream("helloworld"));
    peer.start();
    clearKeyVal(&out);
    ClientConn* conn = connectToPeer(peer);
    ASSERT_NE(conn, nullptr);
    TempDir local;
    koltArgs args{};
    args.recurseFlag = 1;
    DataObjInp inp{};
    EXPECT_EQ(getCollUtil(conn, coll.c_str(), local.path().c_str(), nullptr, &args, &inp), 0);
    clearKeyVal(&inp.condInput);
    closeConnection(conn);
    peer.join();
    const std::vector<FakeReceived> requests = peer.requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[3].header.intInfo, BULK_GET_AN);
    auto* asked = static_cast<DataObjInp*>(requests[3].unpack("DataObjInp_PI", PROT_NATIVE));
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(keyWordsOf(asked->condInput)[BULK_ENTRIES_KW], coll + "/f1\n" + coll + "/f2");
    freeRecord(asked);
    EXPECT_EQ(apiRequestCount(peer), 4);
    EXPECT_EQ(readFile(local / "f1"), "hello");
    EXPECT_EQ(readFile(local / "f2"), "world");
}

// What the server sends for requests no client of this library sends.
TEST_F(BulkGetTest, BadRequestsAreAnsweredLineByLine) {
    Session s(*grid_, "alice", "alice-pw");
    TempDir local;
    writeFile(local / "a", "abc");
    const std::string coll = s.home + "/bad";
    ASSERT_GE(mkColl(s.conn, coll.c_str()), 0);
    DataObjInp inp{};
    ASSERT_GE(putFileUtil(s.conn, (local / "a").c_str(), (coll + "/a").c_str(), 3, 0644, nullptr, &inp), 0);
    clearKeyVal(&inp.condInput);
    const std::string a = coll + "/a";
    const std::string many = [&] {
        std::string text = a;
        for (int i = 0; i < BULK_GET_MAX_ENTRIES; i++) text += "\n" + a;
        return text;
    }();
    // bob's object, which alice may not read.
    const std::string other = grid_->home("bob") + "/x";
    {
        Session bob(*grid_, "bob", "bob-pw");
        DataObjInp put{};
        ASSERT_GE(putFileUtil(bob.conn, (local / "a").c_str(), other.c_str(), 3, 0644, nullptr, &put), 0);
        clearKeyVal(&put.condInput);
    }
    const struct {
        const char* name;
        std::string lines;
        int status;
        std::string answer;
        std::string bytes;
    } cases[] = {
        {"one object twice", a + "\n" + a, 0,
         "3 " + md5OfBytes("abc", 3) + " " + a + "\n3 " + md5OfBytes("abc", 3) + " " + a, "abcabc"},
        {"a line that is no path", "garbage\n" + a, 0,
         std::to_string(USER_INPUT_PATH_ERR) + " - garbage\n3 " + md5OfBytes("abc", 3) + " " + a, "abc"},
        {"another user's object", other, 0, std::to_string(USER_FILE_DOES_NOT_EXIST) + " - " + other, ""},
        {"a collection", coll, 0, std::to_string(SYS_PATH_IS_NOT_A_FILE) + " - " + coll, ""},
        {"too many lines", many, USER_INPUT_OPTION_ERR, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataObjInp request{};
        addKeyVal(&request.condInput, BULK_ENTRIES_KW, c.lines.c_str());
        KeyValPair* out = nullptr;
        BytesBuf bytes{0, nullptr};
        EXPECT_EQ(procApiRequest(s.conn, BULK_GET_AN, &request, nullptr, reinterpret_cast<void**>(&out), &bytes),
                  c.status);
        clearKeyVal(&request.condInput);
        const char* answer = out != nullptr ? getValByKey(out, BULK_ENTRIES_KW) : nullptr;
        EXPECT_EQ(answer != nullptr ? answer : "", c.answer);
        EXPECT_EQ(std::string(static_cast<char*>(bytes.buf), bytes.buf ? bytes.buflen : 0), c.bytes);
        std::free(bytes.buf);
        if (out != nullptr) freeRecord(out);
    }
}

}  // namespace
