/*
 * Runs the account calls against a live grid: reading a user record, changing a password and
 * emptying the trash. Tests log in over connections of their own, and those that change something
 * confirm it by a fresh login or a listing. The grid and its users are shared, so the test that
 * really changes a password does so on a user it adds itself.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "service_grid.h"
#include "services/account.h"
#include "services/browse.h"
#include "services/manage.h"
#include "services/transfer.h"

namespace {

using namespace svctest;

class AccountTest : public GridSuite {};

TEST_F(AccountTest, UserRecordAndGroups) {
    ConnPtr conn(login(*grid, "alice", ALICE_PW));
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(grid->admin({"mkgroup", "team"}), 0);
    ASSERT_EQ(grid->admin({"addtogroup", "team", "alice"}), 0);
    nimboWinUserInfo info;
    ASSERT_EQ(nimboWinGetUserInfo(conn.get(), "alice", info), 0);
    EXPECT_EQ(info.userName, "alice");
    EXPECT_FALSE(info.id.empty());
    EXPECT_EQ(info.type, "koltuser");
    EXPECT_EQ(info.zone, grid->zone);
    EXPECT_TRUE(info.dn.empty());
    EXPECT_EQ(info.createTime.size(), 19u);
    EXPECT_NE(std::find(info.groups.begin(), info.groups.end(), "team"), info.groups.end());

    nimboWinUserInfo unknown;
    // An unknown user is no error: the call returns 0 and leaves the record as it was. Callers
    // have to look at userName, not at the status.
    unknown.id = "kept";
    ASSERT_EQ(nimboWinGetUserInfo(conn.get(), "nobody", unknown), 0);
    EXPECT_EQ(unknown.id, "kept");
    EXPECT_TRUE(unknown.userName.empty());
}

TEST_F(AccountTest, PasswordChangeThenLoginWithTheNewOne) {
    grid->addUser("carol", "carol-old-pw");
    // Each row starts from the password the one before it set, so the order matters. The lengths
    // run 8, 25 and 50, the last being the longest accepted.
    const struct {
        std::string from, to;
    } changes[] = {
        {"carol-old-pw", "short8ch"},               // padded before scrambling
        {"short8ch", "exactly-25-characters-pw!"},  // sent unpadded
        {"exactly-25-characters-pw!", std::string(50, 'p')},
    };
    for (const auto& c : changes) {
        ConnPtr conn(login(*grid, "carol", c.from));
        ASSERT_NE(conn, nullptr) << c.from;
        ASSERT_EQ(nimboWinChangePassword(conn.get(), c.from, c.to), 0) << c.to;
        ConnPtr fresh(login(*grid, "carol", c.to));
        EXPECT_NE(fresh, nullptr) << "login with " << c.to;
        ConnPtr old(login(*grid, "carol", c.from));
        EXPECT_EQ(old, nullptr) << "the old password no longer works";
    }
}

TEST_F(AccountTest, UnusablePasswordsAreRefusedBeforeSending) {
    ConnPtr conn(login(*grid, "alice", ALICE_PW));
    ASSERT_NE(conn, nullptr);
    // 51 characters is one more than the longest password changed to above.
    EXPECT_EQ(nimboWinChangePassword(conn.get(), ALICE_PW, std::string(51, 'x')), PASSWORD_EXCEEDS_MAX_SIZE);
    EXPECT_EQ(nimboWinChangePassword(conn.get(), ALICE_PW, ""), NO_PASSWORD_ENTERED);
    EXPECT_NE(ConnPtr(login(*grid, "alice", ALICE_PW)), nullptr);
}

TEST_F(AccountTest, CleanTrashEmptiesOnlyTheOwnTrash) {
    ConnPtr alice(login(*grid, "alice", ALICE_PW));
    ConnPtr bob(login(*grid, "bob", BOB_PW));
    ASSERT_NE(alice, nullptr);
    ASSERT_NE(bob, nullptr);
    LocalDir local;
    for (const auto& [conn, user] :
         {std::pair{alice.get(), std::string("alice")}, std::pair{bob.get(), std::string("bob")}}) {
        ClientConn* c = conn;
        nimboWinDataobj obj;
        ASSERT_EQ(nimboWinUploadFile(c, "", grid->home(user), local.file(user + ".tmp", 4), false, obj), 0);
        // Deleted this way the file moves to the user's trash, which gives both users one object
        // there.
        ASSERT_EQ(nimboWinDeleteDataobj(c, user + ".tmp", grid->home(user) + "/" + user + ".tmp", -1, false), 0);
    }
    ASSERT_EQ(nimboWinCleanTrash(alice.get()), 0);
    std::vector<nimboWinDataobj> objs;
    ASSERT_EQ(nimboWinGetChildDataobjs(alice.get(), grid->trash("alice"), objs), 0);
    EXPECT_TRUE(objs.empty());
    ASSERT_EQ(nimboWinGetChildDataobjs(bob.get(), grid->trash("bob"), objs), 0);
    EXPECT_EQ(objs.size(), 1u);
}

}  // namespace
