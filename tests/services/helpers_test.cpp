/*
 * Calls the path, size, query, rule and progress helpers directly and compares their results with
 * fixed expectations, so a change to a format or an edge case shows up as one failing row. No
 * server takes part: the connection is a struct filled by hand or a null pointer, and the page of
 * rule rows is built in the test. The progress callback gets no display argument, so its tests
 * install a recording display first, let the helpers write to it and compare the ordered list of
 * events.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/conn.h"
#include "core/env.h"
#include "service_grid.h"
#include "services/helpers.h"
#include "services/query_build.h"
#include "services/rules.h"
#include "services/status_display.h"
#include "services/transfer.h"

namespace {

// Only the second path component counts, in any letter case, and a slash must follow it:
// "/zoneA/Trash/" is in the trash, while "/zoneA/trash" and "/zoneA/trashcan/x" are not.
TEST(Helpers, PathInTrash) {
    const struct {
        const char* path;
        bool inTrash;
    } cases[] = {
        {"/zoneA/trash/home/userA/x", true},
        {"/zoneA/TRASH/a", true},
        {"/zoneA/trash", false},
        {"/zoneA/home/trash/x", false},
        {"", false},
        {"/", false},
        {"/zoneA/trashcan/x", false},
        {"/zoneA/Trash/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(nimboWinPathInTrash(c.path), c.inTrash) << c.path;
}

// The comparison goes by characters, case included, and the path must be longer than the prefix,
// so a path is not below itself. Component borders play no part: "/a/bc" counts as below "/a/b".
TEST(Helpers, PathBelow) {
    const struct {
        const char* path;
        const char* prefix;
        bool below;
    } cases[] = {
        {"/a/b/c", "/a/b", true}, {"/a/b", "/a/b", false},   {"/a", "/a/b", false},
        {"/a/bc", "/a/b", true},  {"/A/b/c", "/a/b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(nimboWinPathBelow(c.path, c.prefix), c.below) << c.path << " " << c.prefix;
}

// The unit is picked before rounding, in steps of 1024. 1048575 is one byte short of a megabyte,
// so it stays in KB, and 1048575 / 1024 = 1023.999 prints as "1024.00 KB".
TEST(Helpers, FormatSize) {
    const struct {
        double bytes;
        const char* text;
    } cases[] = {
        {2147483648.0, "2.00 GB"}, {1572864.0, "1.50 MB"}, {1024.0, "1.00 KB"},
        {1023.0, "1023 Bytes"},    {0.0, "0 Bytes"},       {1048575.0, "1024.00 KB"},
    };
    for (const auto& c : cases) {
        std::string text;
        nimboWinFormatSize(c.bytes, text);
        EXPECT_EQ(text, c.text) << c.bytes;
    }
}

// Both helpers split at the last slash. A trailing slash therefore gives an empty leaf, and a
// single component such as "/top" has an empty parent rather than "/".
TEST(Helpers, LeafAndParentNames) {
    const struct {
        const char* path;
        const char* leaf;
        const char* parent;
    } cases[] = {
        {"/z/home/a/f.txt", "f.txt", "/z/home/a"},
        {"name", "name", ""},
        {"/top", "top", ""},
        {"/z/home/a/", "", "/z/home/a"},
    };
    for (const auto& c : cases) {
        std::string leaf, parent;
        nimboWinGetLeafName(c.path, leaf);
        nimboWinGetParentPath(c.path, parent);
        EXPECT_EQ(leaf, c.leaf) << c.path;
        EXPECT_EQ(parent, c.parent) << c.path;
    }
    // Local names are split at a backslash as well as at a slash, unlike the grid paths above,
    // which are tested with slashes only.
    std::string localLeaf;
    nimboWinGetLocalLeafName("C:\\data\\run\\out.csv", localLeaf);
    EXPECT_EQ(localLeaf, "out.csv");
    nimboWinGetLocalLeafName("/tmp/x/y", localLeaf);
    EXPECT_EQ(localLeaf, "y");
}

// The home is put together from the zone and the user name, "/demoZone/home/alice", and the
// working collection starts out equal to it.
TEST(Helpers, MakeEnvFromConnection) {
    ClientConn conn{};
    std::strcpy(conn.host, "grid.example");
    conn.portNum = 4321;
    std::strcpy(conn.clientUser.userName, "alice");
    std::strcpy(conn.clientUser.koltZone, "demoZone");
    koltEnv env;
    nimboWinMakeEnv(&conn, &env);
    EXPECT_STREQ(env.nimboUserName, "alice");
    EXPECT_STREQ(env.nimboHost, "grid.example");
    EXPECT_EQ(env.nimboPort, 4321);
    EXPECT_STREQ(env.nimboHome, "/demoZone/home/alice");
    EXPECT_STREQ(env.nimboCwd, "/demoZone/home/alice");
    EXPECT_STREQ(env.nimboDefResource, "..");
    EXPECT_STREQ(env.nimboZone, "demoZone");
}

// Condition columns and values pair up by position, so column 501 gets the first value and 403 the
// second. Each value is wrapped as ='value'.
TEST(BuildQuery, SelectsWithOptionZeroAndAsksForEquality) {
    GenQueryInp* query = nimboWinBuildQuery({404, 405, 407}, {501, 403}, {"/z/home/a", "f.txt"});
    ASSERT_NE(query, nullptr);
    ASSERT_EQ(query->selectInp.iiLen, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(query->selectInp.ivalue[i], 0);
    EXPECT_EQ(query->selectInp.inx[2], 407);
    ASSERT_EQ(query->sqlCondInp.isLen, 2);
    EXPECT_EQ(query->sqlCondInp.inx[0], 501);
    EXPECT_STREQ(query->sqlCondInp.svalue[0], "='/z/home/a'");
    EXPECT_STREQ(query->sqlCondInp.svalue[1], "='f.txt'");
    EXPECT_EQ(query->maxRows, 0);
    EXPECT_EQ(query->continueInx, 0);
    // The first argument matches the number of conditions the query was built with, two here.
    nimboWinFreeQuery(2, query);
}

// Two condition columns with a single value cannot be paired, so the result is null. Freeing null
// with a count of 0 has to work as well.
TEST(BuildQuery, UnusableInputBuildsNothing) {
    EXPECT_EQ(nimboWinBuildQuery({404}, {501, 403}, {"/z"}), nullptr);
    nimboWinFreeQuery(0, nullptr);
}

// A quote inside a value is doubled, as in SQL; left single it would end the literal after "it".
TEST(BuildQuery, NamesKeepTheirQuotes) {
    GenQueryInp* query = nimboWinBuildQuery({404}, {403}, {"it's"});
    ASSERT_NE(query, nullptr);
    EXPECT_STREQ(query->sqlCondInp.svalue[0], "='it''s'");
    nimboWinFreeQuery(1, query);
}

// Of three percent signs in a row the first two stay in the value as a pair and the third
// separates, so "x=50%%%y=a=b" gives x "50%%" and y "a=b". The first equals sign ends the name,
// one leading backslash is dropped from a value, and a piece without an equals sign, like "c",
// yields no pair.
TEST(RuleInput, SplitsAtSinglePercent) {
    using Params = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* input;
        Params params;
    } cases[] = {
        {"a=1%b=\\2%c", {{"a", "1"}, {"b", "2"}}},
        {"", {}},
        {"NULL", {}},
        {"x=50%%%y=a=b", {{"x", "50%%"}, {"y", "a=b"}}},
        {"p=\\\\q", {{"p", "\\q"}}},
        {"k=", {{"k", ""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(nimboWinSplitRuleInput(c.input), c.params) << c.input;
}

TEST(RuleRows, OneIdAndOneTextPerRow) {
    svctest::ReplyPage page({{1000, {"7", "8"}}, {1001, {"nightly", "weekly"}}, {1005, {"0", "0"}}});
    std::vector<std::string> ids, texts;
    nimboWinFormatRuleRows(nullptr, page.out, {"id", "name", "time"}, ids, texts);
    ASSERT_EQ(ids, (std::vector<std::string>{"7", "8"}));
    ASSERT_EQ(texts.size(), 2u);
    // rfind with position 0 is a "starts with" test. It stops after "time: 0 : ", so the text that
    // follows the raw time is not compared.
    EXPECT_EQ(texts[0].rfind("id: 7\r\nname: nightly\r\ntime: 0 : ", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].substr(texts[1].size() - 2), "\r\n");
}

// Labels are matched to columns by position, so reordering this list would put names beside the
// wrong values.
TEST(RuleRows, LabelsInColumnOrder) {
    const std::vector<std::string> expected = {
        "id",        "name",     "rei_file_path",      "user_name",         "address",       "time",
        "frequency", "priority", "estimated_exe_time", "notification_addr", "last_exe_time", "exec_status"};
    EXPECT_EQ(nimboWinPendingRuleLabels(), expected);
}

// Records what the services show.
class RecordingDisplay : public StatusDisplay {
public:
    void ShowStatus(const std::string& text) override { events.push_back("status " + text); }
    void StepProgress() override { events.push_back("step"); }
    // std::to_string writes six decimals, which is why the expected events read "fraction
    // 0.100000".
    void SetProgressFraction(double fraction) override { events.push_back("fraction " + std::to_string(fraction)); }
    void CompleteProgress() override { events.push_back("complete"); }
    std::vector<std::string> events;
};

// The display is a member of the fixture and dies with it, so TearDown must unregister it before
// the helpers are left with a dangling pointer.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override { nimboWinSetStatusDisplay(&display); }
    void TearDown() override { nimboWinSetStatusDisplay(nullptr); }
    RecordingDisplay display;
};

// The byte totals of the whole operation stay 0 here, and the bar then follows the current file
// alone. The name must fit currentFile, since strcpy does not check.
ProgressState progressOf(int phase, long long filesDone, const char* file, long long size, long long done) {
    ProgressState p{};
    p.phase = phase;
    p.filesDone = filesDone;
    std::strcpy(p.currentFile, file);
    p.currentSize = size;
    p.currentDone = done;
    return p;
}

TEST_F(ProgressTest, CallbackShowsTheShareDoneInTheBarAndTheText) {
    // With totals set, the bar covers the whole operation while the text covers the file: (200 +
    // 50) / 300 = 0.833333 beside 50 / 100 = 50%. Without them a finished or empty file stops the
    // bar at 0.99, though its text says 100%.
    ProgressState ofTwo = progressOf(1, 1, "/z/b.bin", 100, 50);
    ofTwo.bytesTotal = 300;
    ofTwo.bytesDone = 200;
    const struct {
        ProgressState progress;
        std::vector<std::string> events;
    } cases[] = {
        {progressOf(0, 0, "/z/a.bin", 100, 0), {"status /z/a.bin", "fraction 0.100000"}},
        {progressOf(0, 2, "/z/b.bin", 100, 0), {"complete", "status /z/b.bin", "fraction 0.100000"}},
        {progressOf(0, 1, "", 100, 0), {"fraction 0.100000"}},
        {progressOf(1, 0, "/z/a.bin", 3145728, 786432), {"fraction 0.250000", "status /z/a.bin (3.00 MB, 25% done)"}},
        {progressOf(1, 0, "/z/a.bin", 3221225472LL, 3221225472LL),
         {"fraction 0.990000", "status /z/a.bin (3.00 GB, 100% done)"}},
        {progressOf(1, 0, "/z/empty", 0, 0), {"fraction 0.990000", "status /z/empty (0.00 MB, 100% done)"}},
        {progressOf(1, 0, "", 10, 5), {"fraction 0.500000"}},
        {ofTwo, {"fraction 0.833333", "status /z/b.bin (0.00 MB, 50% done)"}},
        {progressOf(2, 0, "/z/a.bin", 10, 5), {"step"}},
    };
    for (const auto& c : cases) {
        display.events.clear();
        ProgressState progress = c.progress;
        nimboWinProgressCallback(&progress);
        EXPECT_EQ(display.events, c.events) << progress.currentFile << " phase " << progress.phase;
    }
    display.events.clear();
    nimboWinProgressCallback(nullptr);
    EXPECT_TRUE(display.events.empty());

    // The second of two items of one operation fills the bar's second half,
    // its texts led by the operation's word.
    nimboWinSetProgressItem("Uploading", 0.5, 1.0);
    ProgressState half = progressOf(1, 0, "/z/b.bin", 10, 5);
    nimboWinProgressCallback(&half);
    // The item setting outlasts the callback, so the full range and the empty word are put back
    // for later tests.
    nimboWinSetProgressItem({}, 0.0, 1.0);
    EXPECT_EQ(display.events,
              (std::vector<std::string>{"fraction 0.750000", "status Uploading /z/b.bin (0.00 MB, 50% done)"}));
}

// A negative fraction advances the bar by a step, any other tested value sets it, and an empty
// text leaves the status alone.
TEST_F(ProgressTest, ShowProgressStepsOrSetsTheBar) {
    nimboWinShowProgress("deleting /z/x...", -1);
    nimboWinShowProgress("", 0.2);
    EXPECT_EQ(display.events, (std::vector<std::string>{"status deleting /z/x...", "step", "fraction 0.200000"}));
}

}  // namespace
