/*
 * Checks, on plain strings and without a server, how a path in a user's trash is turned back into
 * the path it was removed from.
 */
#include <gtest/gtest.h>

#include "services/trash_restore.h"

TEST(TrashOrigin, TheRemovalsRuleBackwardsWithoutTheTakenNameSuffix) {
    const struct {
        const char* trashPath;
        const char* origin;
    } cases[] = {
        {"/z/trash/home/alice/a.txt", "/z/home/alice/a.txt"},
        {"/z/trash/home/alice/dir/sub/b", "/z/home/alice/dir/sub/b"},
        {"/z/trash/home/alice/a.txt.1767225600", "/z/home/alice/a.txt"},
        {"/z/trash/home/alice/a.txt.1767225600.2", "/z/home/alice/a.txt"},
        {"/z/trash/home/alice/dir.1767225600/b", "/z/home/alice/dir/b"},
        {"/z/trash/home/alice/v.12", "/z/home/alice/v.12"},
        {"/z/trash/home/alice/.1767225600", "/z/home/alice/.1767225600"},
        {"/z/trash/home/alice", ""},
        {"/z/trash/home/bob/a", ""},
        {"/z/home/alice/a", ""},
        {"/z/trash/home/alicex/a", ""},
    };
    // A suffix can sit on a folder inside the path, a short one like ".12" belongs to the name,
    // and alicex does not pass for alice.
    for (const auto& c : cases) EXPECT_EQ(nimboWinTrashOrigin(c.trashPath, "z", "alice"), c.origin) << c.trashPath;
}
