// Names are bytes on both catalogue engines: whatever a request may name
// (no control characters) is stored and given back as it was sent.
#include <gtest/gtest.h>

#include <algorithm>

#include "grid_client.h"

namespace {

// One grid with the single user alice serves the whole suite. release() hands it to the raw static
// pointer, so TearDownTestSuite has to delete it.
class NameBytesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { grid = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release(); }
    static void TearDownTestSuite() { delete grid; }
    static TestGrid* grid;
};
TestGrid* NameBytesTest::grid = nullptr;

TEST_F(NameBytesTest, NamesThatAreNotUtf8AreStoredAndFound) {
    Conn alice = connectAs(*grid, "alice", "alice-pw");
    ASSERT_TRUE(alice);
    const std::string coll = grid->home("alice") + "/dir\xff";
    ASSERT_EQ(makeCollection(alice.get(), coll), 0);
    // In order: a lone 0xE9, which is not valid UTF-8; the same letter as valid UTF-8; a valid
    // four-byte character; a continuation byte followed by a lead byte with nothing after it. The
    // space after \x81 also ends the escape, since an "e" directly behind it would be read as
    // another hex digit.
    std::vector<std::string> names = {"caf\xe9.txt", "caf\xc3\xa9.txt", "\xf4\x8f\xbd\x81 escape", "\x80\xc3"};
    for (const std::string& name : names) {
        DataObjInp in{};
        std::snprintf(in.objPath, sizeof in.objPath, "%s", (coll + "/" + name).c_str());
        ASSERT_EQ(putIncluded(alice.get(), in, "content of " + name), 0) << name;
    }
    // Both lists are sorted by bytes before they are compared, so the order in which the query
    // returns its rows does not matter.
    std::sort(names.begin(), names.end());
    auto listed = column(runQuery(alice.get(), {.selects = {403}, .conditions = {{501, "='" + coll + "'"}}}), 0);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, names);
    EXPECT_EQ(
        column(runQuery(alice.get(), {.selects = {501}, .conditions = {{502, "='" + grid->home("alice") + "'"}}}), 0),
        (std::vector<std::string>{coll}));
    auto found = column(
        runQuery(alice.get(), {.selects = {403}, .conditions = {{501, "like '" + coll + "%'"}, {403, "like 'caf%'"}}}),
        0);
    // The two spellings of "caf" match; the other two names begin with different bytes.
    EXPECT_EQ(found.size(), 2u);
    for (const std::string& name : names) {
        std::string data;
        EXPECT_EQ(getIncluded(alice.get(), coll + "/" + name, data), 0) << name;
        EXPECT_EQ(data, "content of " + name);
    }
    // The new name ends in two bytes that are invalid in UTF-8, and the objects must be reachable
    // below it.
    ASSERT_EQ(renamePath(alice.get(), coll, coll + "\xfe", 12), 0);
    EXPECT_EQ(statPath(alice.get(), coll + "\xfe/caf\xe9.txt"), 0);
    EXPECT_EQ(removeCollection(alice.get(), coll + "\xfe", true, true), 0);
}

}  // namespace
