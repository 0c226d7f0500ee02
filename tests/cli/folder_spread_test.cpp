// Which queued file a transfer job takes: one of a folder that no other job
// is filling, else the first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder_spread.h"

namespace {

TEST(FolderSpread, JobsTakeFilesOfFoldersNoOtherJobIsIn) {
    const std::vector<std::string> queue = {"/z/a/1", "/z/a/2", "/z/b/1", "/z/a/3", "/z/c/1"};
    auto folder = [](const std::string& path) { return folderOfPath(path); };
    FolderSpread spread;
    EXPECT_EQ(spread.pick(queue, folder), 0u);
    spread.enter("/z/a/");
    // Entries 0 and 1 both lie in /z/a/, which is now occupied, so the pick passes over them to
    // index 2, the first file of /z/b/.
    EXPECT_EQ(spread.pick(queue, folder), 2u);
    spread.enter("/z/b/");
    EXPECT_EQ(spread.pick(queue, folder), 4u);
    spread.enter("/z/c/");
    EXPECT_EQ(spread.pick(queue, folder), 0u) << "every folder ahead is taken: the first file";
    // Jobs in a folder are counted, not merely flagged: /z/a/ is now entered twice and left once,
    // so it stays occupied.
    spread.enter("/z/a/");
    spread.leave("/z/a/");
    EXPECT_EQ(spread.pick(queue, folder), 0u) << "one job is still in /z/a/";
    spread.leave("/z/b/");
    EXPECT_EQ(spread.pick(queue, folder), 2u);
    EXPECT_EQ(folderOfPath("/z/a/1"), "/z/a/");
}

TEST(FolderSpread, LooksOnlyAShortWayAhead) {
    // These entries fill the whole look-ahead, so the file of the free folder sits one place
    // beyond it and the pick falls back to index 0.
    std::vector<std::string> queue(FolderSpread::kLookAhead, "/z/a/f");
    queue.push_back("/z/b/f");
    FolderSpread spread;
    spread.enter("/z/a/");
    EXPECT_EQ(spread.pick(queue, [](const std::string& path) { return folderOfPath(path); }), 0u);
}

}  // namespace
