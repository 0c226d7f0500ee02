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

}  // namespace
