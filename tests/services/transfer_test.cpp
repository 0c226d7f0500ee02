/*
 * Moves files and folders between a local folder and a live server and checks both ends: the bytes
 * read back and the records that uploads fill in. Each test has a collection named after it and a
 * fresh local folder, so tests do not meet each other's files. A file or object already at the
 * target is refused, overwritten or kept and listed, depending on the call and its flags. The last
 * test counts progress reports to see that they stop with the hook object.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "service_grid.h"
#include "services/browse.h"
#include "services/manage.h"
#include "services/status_display.h"
#include "services/transfer.h"

namespace {

using namespace svctest;
namespace fs = std::filesystem;

class TransferTest : public AliceSuite {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the next lines would run with a null connection.
        ASSERT_NO_FATAL_FAILURE(AliceSuite::SetUp());
        coll = testCollection();
        ASSERT_EQ(nimboWinCreateCollection(conn, coll), 0);
    }

    std::string coll;
    LocalDir local;
};

TEST_F(TransferTest, UploadFileFillsTheModelAndDownloadReturnsTheBytes) {
    const std::string path = local.file("data.bin", 70000, 'q');
    nimboWinDataobj uploaded;
    ASSERT_EQ(nimboWinUploadFile(conn, "demoResc2", coll, path, false, uploaded), 0);
    EXPECT_EQ(uploaded.name, "data.bin");
    EXPECT_EQ(uploaded.parentColl, coll);
    EXPECT_EQ(uploaded.owner, "alice");
    EXPECT_EQ(uploaded.size, 70000);
    EXPECT_EQ(uploaded.replNum, 0);
    EXPECT_EQ(uploaded.rescName, "demoResc2");

    std::vector<nimboWinDataobj> objs;
    ASSERT_EQ(nimboWinGetChildDataobjs(conn, coll, objs), 0);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0].rescName, "demoResc2");

    LocalDir out;
    // The last two arguments are recursion and overwrite, in that order.
    ASSERT_EQ(nimboWinDownload(conn, coll + "/data.bin", out.path, false, false), 0);
    EXPECT_EQ(readFile(out.path + "/data.bin"), std::string(70000, 'q'));
    EXPECT_LT(nimboWinDownload(conn, coll + "/data.bin", out.path, false, false), 0) << "exists, no overwrite";
    EXPECT_EQ(nimboWinDownload(conn, coll + "/data.bin", out.path, false, true), 0);
}

TEST_F(TransferTest, OverwriteNeedsTheFlag) {
    nimboWinDataobj uploaded;
    ASSERT_EQ(nimboWinUploadFile(conn, "", coll, local.file("f", 10, 'a'), false, uploaded), 0);
    // local.file has rewritten f with 20 bytes by now, so the size of 20 at the end shows that the
    // flagged upload replaced the 10-byte object.
    EXPECT_LT(nimboWinUploadFile(conn, "", coll, local.file("f", 20, 'b'), false, uploaded), 0);
    ASSERT_EQ(nimboWinUploadFile(conn, "", coll, local.file("f", 20, 'b'), true, uploaded), 0);
    std::vector<nimboWinDataobj> objs;
    ASSERT_EQ(nimboWinGetChildDataobjs(conn, coll, objs), 0);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0].size, 20);
}

TEST_F(TransferTest, MissingLocalFileCannotBeStatted) {
    nimboWinDataobj uploaded;
    EXPECT_EQ(nimboWinUploadFile(conn, "", coll, local.path + "/absent", false, uploaded), UNABLE_TO_STAT_FILE);
}

TEST_F(TransferTest, FolderRoundTrip) {
    local.file("tree/a.txt", 5, 'a');
    local.file("tree/sub/b.txt", 6000, 'b');
    local.file("tree/sub/deeper/c.txt", 0);
    nimboWinCollection uploaded;
    ASSERT_EQ(nimboWinUploadFolder(conn, "", coll, local.path + "/tree", false, uploaded), 0);
    EXPECT_EQ(uploaded.name, "tree");
    EXPECT_EQ(uploaded.fullPath, coll + "/tree");
    EXPECT_EQ(uploaded.owner, "alice");
    // The upload fills in the collection's own record but does not read its children.
    EXPECT_FALSE(uploaded.childrenLoaded);

    LocalDir out;
    ASSERT_EQ(nimboWinDownload(conn, coll + "/tree", out.path, true, false), 0);
    EXPECT_EQ(readFile(out.path + "/tree/a.txt"), "aaaaa");
    EXPECT_EQ(readFile(out.path + "/tree/sub/b.txt"), std::string(6000, 'b'));
    // Tests for existence, since readFile returns an empty string for a missing file as well as
    // for this empty one.
    EXPECT_TRUE(fs::exists(out.path + "/tree/sub/deeper/c.txt"));

    LocalDir again;
    EXPECT_LT(nimboWinDownload(conn, coll + "/tree", again.path, false, false), 0) << "a collection needs recursion";
}

// Files the folder holds are left and named; the others come; the caller
// then gets a kept one over its file.
TEST_F(TransferTest, DownloadKeepingLeavesTheFilesThereAndNamesThem) {
    local.file("tree/a.txt", 5, 'a');
    local.file("tree/sub/b.txt", 6, 'b');
    nimboWinCollection uploaded;
    ASSERT_EQ(nimboWinUploadFolder(conn, "", coll, local.path + "/tree", false, uploaded), 0);
    LocalDir out;
    out.file("tree/sub/b.txt", 3, 'm');
    // Starts with a dummy entry: the size of 1 below shows that the call replaces the list and
    // does not append to it.
    std::vector<TransferItem> kept{TransferItem{}};
    ASSERT_EQ(nimboWinDownloadKeeping(conn, coll + "/tree", out.path, kept), 0);
    EXPECT_EQ(readFile(out.path + "/tree/a.txt"), "aaaaa");
    EXPECT_EQ(readFile(out.path + "/tree/sub/b.txt"), "mmm");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].localPath, out.path + "/tree/sub/b.txt");
    EXPECT_EQ(kept[0].objPath, coll + "/tree/sub/b.txt");
    // The size of the object on the server, not of the 3-byte local file that was kept.
    EXPECT_EQ(kept[0].size, 6);
    ASSERT_EQ(nimboWinGetItem(conn, kept[0], true, false), 0);
    EXPECT_EQ(readFile(out.path + "/tree/sub/b.txt"), "bbbbbb");
}

// Records what the progress code calls, so a test can compare counts before and after the hook
// goes.
class CountingDisplay : public StatusDisplay {
public:
    void ShowStatus(const std::string& text) override { texts.push_back(text); }
    void StepProgress() override { ++steps; }
    void SetProgressFraction(double) override { ++fractions; }
    void CompleteProgress() override { ++completes; }
    std::vector<std::string> texts;
    int steps = 0, fractions = 0, completes = 0;
};

TEST_F(TransferTest, ProgressHookDrivesTheDisplayWhileInstalled) {
    CountingDisplay display;
    nimboWinSetStatusDisplay(&display);
    {
        // Reports reach the display only while this object lives, hence the inner block.
        ScopedProgressHook hook;
        local.file("many/one", 10);
        local.file("many/two", 10);
        local.file("many/three", 10);
        nimboWinCollection uploaded;
        ASSERT_EQ(nimboWinUploadFolder(conn, "", coll, local.path + "/many", false, uploaded), 0);
    }
    // The display stays registered during the next upload, so an unchanged count is due to the
    // missing hook and not to a missing display.
    const size_t shown = display.texts.size();
    nimboWinDataobj obj;
    ASSERT_EQ(nimboWinUploadFile(conn, "", coll, local.file("after", 10), false, obj), 0);
    nimboWinSetStatusDisplay(nullptr);

    // Lower bounds, which leave room for more than one report per file.
    EXPECT_GE(display.fractions, 3) << "one start per file";
    EXPECT_GE(display.completes, 1);
    ASSERT_GE(shown, 3u);
    EXPECT_NE(display.texts[0].find("/many/"), std::string::npos) << display.texts[0];
    EXPECT_EQ(display.texts.size(), shown) << "nothing once the hook is removed";
}

}  // namespace
