/*
 * Reads resources, resource groups and the system metadata of a data object from a real server,
 * logged in as alice. The expected names, zone and vault paths come from the test grid's fixed
 * layout of two resources in one group. Unknown names are part of the contract: the lookups still
 * return 0, so callers have to look at the fields to learn that nothing was found.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "service_grid.h"
#include "services/manage.h"
#include "services/resources.h"
#include "services/sysmeta.h"
#include "services/transfer.h"

namespace {

using namespace svctest;

class ResourcesTest : public AliceSuite {};

TEST_F(ResourcesTest, ResourcesAndGroupsAreAppended) {
    std::vector<std::string> names{"kept"};
    // The return value counts the names added, 2, not the size of the list, which is 3 with
    // "kept".
    ASSERT_EQ(nimboWinGetResources(conn, names), 2);
    // The sort skips the first element, so "kept" still proves that new names go after existing
    // ones.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "demoResc", "demoResc2"}));

    std::vector<std::string> groups;
    ASSERT_EQ(nimboWinGetResourceGroups(conn, groups), 1);
    EXPECT_EQ(groups, (std::vector<std::string>{"demoGroup"}));
}

// A group has no id or vault path of its own, so isGroup decides which fields are meaningful.
TEST_F(ResourcesTest, GroupIsReportedWithMembersOnly) {
    nimboWinResourceInfo info;
    ASSERT_EQ(nimboWinGetResourceInfo(conn, "demoGroup", info), 0);
    EXPECT_TRUE(info.isGroup);
    EXPECT_EQ(info.name, "demoGroup");
    std::sort(info.members.begin(), info.members.end());
    EXPECT_EQ(info.members, (std::vector<std::string>{"demoResc", "demoResc2"}));
    EXPECT_TRUE(info.id.empty());
    EXPECT_TRUE(info.vaultPath.empty());
}

TEST_F(ResourcesTest, ResourceDescription) {
    nimboWinResourceInfo info;
    ASSERT_EQ(nimboWinGetResourceInfo(conn, "demoResc2", info), 0);
    EXPECT_FALSE(info.isGroup);
    EXPECT_EQ(info.name, "demoResc2");
    EXPECT_FALSE(info.id.empty());
    EXPECT_EQ(info.zone, grid->zone);
    EXPECT_EQ(info.vaultPath, grid->root + "/vault2");
    // The time differs on each run, so just its length is checked.
    EXPECT_EQ(info.createTime.size(), 19u) << info.createTime;
    EXPECT_TRUE(info.members.empty());
}

// Status 0 does not mean the resource exists; the empty id tells the caller it was not found.
TEST_F(ResourcesTest, UnknownNameFillsOnlyTheName) {
    nimboWinResourceInfo info;
    info.zone = "stale";
    ASSERT_EQ(nimboWinGetResourceInfo(conn, "noSuchResc", info), 0);
    EXPECT_FALSE(info.isGroup);
    EXPECT_EQ(info.name, "noSuchResc");
    EXPECT_TRUE(info.id.empty());
}

TEST_F(ResourcesTest, SystemMetadataOfTwoReplicas) {
    const std::string coll = grid->home("alice") + "/sysmeta";
    ASSERT_EQ(nimboWinCreateCollection(conn, coll), 0);
    LocalDir local;
    nimboWinDataobj obj;
    ASSERT_EQ(nimboWinUploadFile(conn, "demoResc", coll, local.file("two.dat", 321), false, obj), 0);
    ASSERT_EQ(nimboWinReplicate(conn, {coll + "/two.dat"}, "demoResc2"), 0);

    nimboWinSystemMetadata meta;
    ASSERT_EQ(nimboWinGetSystemMetadata(conn, coll, "two.dat", meta), 0);
    EXPECT_EQ(meta.collPath, coll);
    EXPECT_EQ(meta.dataName, "two.dat");
    EXPECT_EQ(meta.size, "321");
    EXPECT_EQ(meta.owner, "alice");
    EXPECT_EQ(meta.zone, grid->zone);
    EXPECT_FALSE(meta.id.empty());
    // These lists run in parallel, one entry per replica, and the same index in each describes the
    // same replica.
    for (const auto* list : {&meta.replNums, &meta.createTimes, &meta.modifyTimes, &meta.replStatuses, &meta.rescGroups,
                             &meta.rescNames, &meta.rescHosts, &meta.physicalPaths})
        EXPECT_EQ(list->size(), 2u);
    EXPECT_TRUE(meta.unused.empty());
    EXPECT_TRUE(meta.type.empty());
    for (size_t i = 0; i < meta.replNums.size(); ++i) {
        // The replica order is not assumed: the resource name at index i selects the expected
        // vault and number, 0 for the upload and 1 for the later replication.
        const std::string vault = meta.rescNames[i] == "demoResc2" ? grid->root + "/vault2" : grid->root + "/vault";
        EXPECT_EQ(meta.physicalPaths[i].rfind(vault, 0), 0u)
            << "replica " << meta.replNums[i] << " " << meta.physicalPaths[i];
        EXPECT_EQ(meta.replNums[i], meta.rescNames[i] == "demoResc2" ? "1" : "0");
    }

    // A missing data object yields status 0 and empty lists, not an error.
    nimboWinSystemMetadata none;
    ASSERT_EQ(nimboWinGetSystemMetadata(conn, coll, "absent", none), 0);
    EXPECT_TRUE(none.replNums.empty());
    EXPECT_EQ(nimboWinGetSystemMetadata(conn, coll, "it's", none), 0) << "a quote is a plain character";
    EXPECT_TRUE(none.replNums.empty());
}

}  // namespace
