// A hostile user against the bulk calls of a real nimbo-server: batches no
// client of this library sends, each answered per line or refused whole,
// with every line reported stored stored as sent, nothing else stored, and
// the connection usable afterwards.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/api_table.h"
#include "core/file_md5.h"
#include "grid_client.h"

namespace {

std::string messagesOf(const ClientConn* conn) {
    std::string text;
    const RError* stack = conn->errorStack;
    for (int i = 0; stack != nullptr && i < stack->count; ++i) text += std::string(stack->rErrMsg[i]->msg) + "\n";
    return text;
}

// The answer to a bulk put: its status and the lines it did not store.
struct PutAnswer {
    int status = 0;
    std::map<int, int> failed;  // line: status
    std::string messages;
};

PutAnswer bulkPut(ClientConn* conn, const std::string& lines, std::string bytes,
                  const std::vector<std::pair<const char*, std::string>>& options = {}) {
    DataObjInp inp{};
    addKeyVal(&inp.condInput, BULK_ENTRIES_KW, lines.c_str());
    for (const auto& [keyword, value] : options) addKeyVal(&inp.condInput, keyword, value.c_str());
    BytesBuf stream{static_cast<int>(bytes.size()), bytes.data()};
    KeyValPair* failed = nullptr;
    PutAnswer answer;
    answer.status = procApiRequest(conn, BULK_PUT_AN, &inp, &stream, reinterpret_cast<void**>(&failed), nullptr);
    clearKeyVal(&inp.condInput);
    for (int i = 0; failed != nullptr && i < failed->ssLen; i++)
        answer.failed[std::atoi(failed->keyWord[i])] = std::atoi(failed->svalue[i]);
    if (failed != nullptr) freeRecord(failed);
    answer.messages = messagesOf(conn);
    return answer;
}

// The answer to a bulk get: its status and the answer lines.
struct GetAnswer {
    int status = 0;
    std::string lines;
    std::string messages;
};

GetAnswer bulkGet(ClientConn* conn, const std::string& lines) {
    DataObjInp inp{};
    addKeyVal(&inp.condInput, BULK_ENTRIES_KW, lines.c_str());
    KeyValPair* out = nullptr;
    BytesBuf bytes{0, nullptr};
    GetAnswer answer;
    answer.status = procApiRequest(conn, BULK_GET_AN, &inp, nullptr, reinterpret_cast<void**>(&out), &bytes);
    clearKeyVal(&inp.condInput);
    const char* text = out != nullptr ? getValByKey(out, BULK_ENTRIES_KW) : nullptr;
    answer.lines = text != nullptr ? text : "";
    freeRecord(out);
    std::free(bytes.buf);
    answer.messages = messagesOf(conn);
    return answer;
}

// "SIZE MODE MD5 PATH" for bytes.
std::string entry(const std::string& path, const std::string& bytes, const std::string& md5 = "-") {
    return std::to_string(bytes.size()) + " 420 " + md5 + " " + path;
}

class BulkHostileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        grid = TestGrid::start({.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}}).release();
    }
    static void TearDownTestSuite() { delete grid; }

    void SetUp() override {
        alice = connectAs(*grid, "alice", "alice-pw");
        ASSERT_TRUE(alice);
    }

    // A new collection of alice's for one test.
    std::string freshCollection(const std::string& name) {
        std::string coll = grid->home("alice") + "/" + name;
        EXPECT_EQ(makeCollection(alice.get(), coll), 0);
        return coll;
    }

    // The names of the data objects in a collection.
    std::set<std::string> objectNames(const std::string& coll) {
        auto names = column(runQuery(alice.get(), {.selects = {403}, .conditions = {{501, "='" + coll + "'"}}}), 0);
        return {names.begin(), names.end()};
    }

    // The connection still serves a plain request.
    void expectConnectionUsable() { EXPECT_EQ(statPath(alice.get(), grid->home("alice")), 0); }

    static TestGrid* grid;
    Conn alice;
};
TestGrid* BulkHostileTest::grid = nullptr;

// An MD5 in a line is the client's word for the bytes: a line whose bytes
// do not have it is not stored, whatever else the request asks.
TEST_F(BulkHostileTest, ALineWhoseBytesDisagreeWithItsMd5IsNotStored) {
    const std::string coll = freshCollection("md5");
    const std::string wrong = md5OfBytes("other", 5);
    const struct {
        const char* name;
        const char* keyword;  // the request's checksum option, if any
    } cases[] = {{"verifyChksum", VERIFY_CHKSUM_KW}, {"regChksum", REG_CHKSUM_KW}, {"no checksum option", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string good = coll + "/" + c.name + " good", bad = coll + "/" + c.name + " bad";
        std::vector<std::pair<const char*, std::string>> options;
        if (c.keyword != nullptr) options.push_back({c.keyword, ""});
        const PutAnswer answer =
            bulkPut(alice.get(), entry(good, "hello", md5OfBytes("hello", 5)) + "\n" + entry(bad, "world", wrong),
                    "helloworld", options);
        EXPECT_EQ(answer.status, 0);
        EXPECT_EQ(answer.failed, (std::map<int, int>{{1, USER_CHKSUM_MISMATCH}}));
        std::string data;
        EXPECT_EQ(getIncluded(alice.get(), good, data), 0);
        EXPECT_EQ(data, "hello");
        EXPECT_EQ(statPath(alice.get(), bad), USER_FILE_DOES_NOT_EXIST);
    }
    expectConnectionUsable();
}

// No request can name a path longer than 1087 bytes: neither does a line
// store one, though its collection exists and the user may write there.
TEST_F(BulkHostileTest, APathLongerThanARequestCanNameIsNotStored) {
    std::string deep = freshCollection("long");
    while (deep.size() + 251 <= 1087) {
        deep += "/" + std::string(250, 'c');
        ASSERT_EQ(makeCollection(alice.get(), deep), 0);
    }
    const std::string longest = deep + "/" + std::string(1087 - deep.size() - 1, 'k');
    const std::string tooLong = deep + "/" + std::string(1088 - deep.size() - 1, 't');
    ASSERT_EQ(longest.size(), 1087u);
    const PutAnswer answer = bulkPut(alice.get(), entry(longest, "a") + "\n" + entry(tooLong, "b"), "ab");
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.failed, (std::map<int, int>{{1, USER_PATH_EXCEEDS_MAX}}));
    EXPECT_EQ(objectNames(deep), (std::set<std::string>{std::string(1087 - deep.size() - 1, 'k')}));
    expectConnectionUsable();
}

// A line whose path no request may name fails alone: the batch's other
// lines are stored.
TEST_F(BulkHostileTest, ALineOfABadPathFailsAloneAndTheOthersAreStored) {
    const std::string coll = freshCollection("names");
    const std::vector<std::string> badPaths = {
        coll + "/../names/up",
        coll + "/./here",
        coll + "/tab\tin",
        coll + "/cr\rin",
        coll + "/del\x7fin",
        "relative/name",
        "",
        "/",
    };
    std::string lines = entry(coll + "/first", "1"), bytes = "1";
    std::map<int, int> expected;
    for (const std::string& path : badPaths) {
        expected[static_cast<int>(expected.size()) + 1] = USER_INPUT_PATH_ERR;
        lines += "\n" + entry(path, "x");
        bytes += "x";
    }
    lines += "\n" + entry(coll + "/last", "22");
    bytes += "22";
    const PutAnswer answer = bulkPut(alice.get(), lines, bytes);
    EXPECT_EQ(answer.status, 0) << answer.messages;
    EXPECT_EQ(answer.failed, expected);
    EXPECT_EQ(objectNames(coll), (std::set<std::string>{"first", "last"}));
    std::string data;
    EXPECT_EQ(getIncluded(alice.get(), coll + "/last", data), 0);
    EXPECT_EQ(data, "22");
    expectConnectionUsable();
}

// A line longer than any path costs the server no more than a path: a
// bulk get refuses it, a bulk put fails its line, and neither reply
// carries it back.
TEST_F(BulkHostileTest, ALineLongerThanAnyPathIsNotCarriedBack) {
    const std::string coll = freshCollection("overlong");
    const std::string overlong = coll + "/" + std::string(40000, 'o');
    const GetAnswer got = bulkGet(alice.get(), coll + "/a\n" + overlong);
    EXPECT_EQ(got.status, USER_PATH_EXCEEDS_MAX);
    EXPECT_EQ(got.lines, "");
    EXPECT_LT(got.messages.size(), 1000u);

    const PutAnswer put = bulkPut(alice.get(), entry(coll + "/kept", "k") + "\n" + entry(overlong, "x"), "kx");
    EXPECT_EQ(put.status, 0);
    EXPECT_EQ(put.failed, (std::map<int, int>{{1, USER_PATH_EXCEEDS_MAX}}));
    EXPECT_NE(put.messages.find("a path of 40"), std::string::npos) << put.messages;
    EXPECT_LT(put.messages.size(), 1000u);
    // An MD5 field longer than any checksum is no entry.
    const PutAnswer md5 = bulkPut(alice.get(), entry(coll + "/md5", "m", std::string(40000, 'f')), "m");
    EXPECT_EQ(md5.status, USER_INPUT_OPTION_ERR);
    EXPECT_LT(md5.messages.size(), 1000u);
    EXPECT_EQ(objectNames(coll), (std::set<std::string>{"kept"}));
    expectConnectionUsable();
}

// What the server holds for a batch of the longest lines is bounded by
// the request: its record as read and as unpacked, no copies of the lines
// on top. Each call on a server of its own, whose peak is all its own.
TEST(BulkHostileMemory, ABatchOfOverlongLinesHoldsNoCopiesOfThem) {
    constexpr size_t kLine = 40000;
    for (const bool put : {false, true}) {
        SCOPED_TRACE(put ? "bulk put" : "bulk get");
        auto grid = TestGrid::start({.users = {{"alice", "alice-pw"}}});
        Conn alice = connectAs(*grid, "alice", "alice-pw");
        ASSERT_TRUE(alice);
        std::string lines;
        for (int i = 0; i < BULK_PUT_MAX_ENTRIES; i++) {
            std::string line = (put ? "0 420 - " : "") + grid->home("alice") + "/" + std::to_string(i) + "/";
            line.resize(kLine, 'p');
            lines += (lines.empty() ? "" : "\n") + line;
        }
        const long before = procStatusField(grid->pid(), "VmHWM");
        const int status = put ? bulkPut(alice.get(), lines, "").status : bulkGet(alice.get(), lines).status;
        EXPECT_EQ(status, put ? 0 : USER_PATH_EXCEEDS_MAX);
        const long grown = procStatusField(grid->pid(), "VmHWM") - before;
        EXPECT_LT(grown, 3 * static_cast<long>(lines.size() >> 10)) << "KiB, for a request of " << (lines.size() >> 10);
        EXPECT_EQ(statPath(alice.get(), grid->home("alice")), 0);
    }
}

}  // namespace
