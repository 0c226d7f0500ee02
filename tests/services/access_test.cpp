/*
 * Checks the access services against a running grid: alice grants, changes and withdraws bob's
 * rights on an object or a whole collection, and the listings and a download by bob show the
 * effect. The fixture gives each test a new collection with one uploaded object, so grants do not
 * carry over between tests. Two further tests need no grid: one goes through the mapping of
 * permission names, the other uses a scripted peer to produce a reply without rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "service_grid.h"
#include "services/access.h"
#include "services/manage.h"
#include "services/transfer.h"

namespace {

using namespace svctest;

class AccessTest : public AliceSuite {
protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp only returns from that function. The wrapper makes
        // this SetUp stop too, before it uses a connection that may not be there.
        ASSERT_NO_FATAL_FAILURE(AliceSuite::SetUp());
        coll = testCollection();
        ASSERT_EQ(nimboWinCreateCollection(conn, coll), 0);
        nimboWinDataobj obj;
        ASSERT_EQ(nimboWinUploadFile(conn, "", coll, local.file("doc.txt", 12), false, obj), 0);
        doc = coll + "/doc.txt";
    }

    // Turns the two parallel arrays into a map from user to permission, so tests can compare the
    // complete access list in one step and regardless of row order.
    std::map<std::string, std::string> dataAccess(const std::string& path) {
        std::vector<std::string> users, permissions;
        EXPECT_EQ(nimboWinGetDataAccess(conn, path, users, permissions), 0);
        EXPECT_EQ(users.size(), permissions.size());
        std::map<std::string, std::string> out;
        for (size_t i = 0; i < users.size(); ++i) out[users[i]] = permissions[i];
        return out;
    }

    LocalDir local;
    std::string coll, doc;
};

TEST_F(AccessTest, GrantChangeAndWithdrawOnADataObject) {
    using Access = std::map<std::string, std::string>;
    EXPECT_EQ(dataAccess(doc), (Access{{"alice", "own"}}));
    ASSERT_EQ(nimboWinModifyAccess(conn, grid->zone, "bob", "read", doc, false), 0);
    EXPECT_EQ(dataAccess(doc), (Access{{"alice", "own"}, {"bob", "read"}}));
    // A second grant replaces the first: bob ends with one entry, write, and not with two.
    // Granting "null" takes his entry away, and that call also shows that an empty zone name is
    // accepted for a user of this zone.
    ASSERT_EQ(nimboWinModifyAccess(conn, grid->zone, "bob", "write", doc, false), 0);
    EXPECT_EQ(dataAccess(doc), (Access{{"alice", "own"}, {"bob", "write"}}));
    ASSERT_EQ(nimboWinModifyAccess(conn, "", "bob", "null", doc, false), 0);
    EXPECT_EQ(dataAccess(doc), (Access{{"alice", "own"}}));
}

TEST_F(AccessTest, GrantedReadLetsTheOtherUserDownload) {
    ASSERT_EQ(nimboWinModifyAccess(conn, grid->zone, "bob", "read", doc, false), 0);
    // This connection is a plain pointer outside the fixture, so the test closes it itself.
    ClientConn* bob = login(*grid, "bob", BOB_PW);
    ASSERT_NE(bob, nullptr);
    LocalDir out;
    EXPECT_EQ(nimboWinDownload(bob, doc, out.path, false, false), 0);
    // The 12 bytes are the size the fixture gave doc.txt when it uploaded it.
    EXPECT_EQ(readFile(out.path + "/doc.txt").size(), 12u);
    closeConnection(bob);
}

TEST_F(AccessTest, CollectionAccessRecursive) {
    // The object was uploaded before this call, so bob's right on it at the end of the test can
    // only come from the recursive flag.
    ASSERT_EQ(nimboWinModifyAccess(conn, grid->zone, "bob", "write", coll, true), 0);
    std::vector<std::string> users, zones, permissions;
    ASSERT_EQ(nimboWinGetCollectionAccess(conn, coll, users, zones, permissions), 0);
    ASSERT_EQ(users.size(), 2u);
    for (size_t i = 0; i < users.size(); ++i) {
        EXPECT_EQ(zones[i], grid->zone);
        EXPECT_EQ(permissions[i], users[i] == "bob" ? "write" : "own") << users[i];
    }
    EXPECT_EQ(dataAccess(doc)["bob"], "write") << "recursive reaches the objects";
}

TEST_F(AccessTest, DataIdAndUsersInZone) {
    std::string id;
    ASSERT_EQ(nimboWinGetDataId(conn, doc, id), 0);
    EXPECT_FALSE(id.empty());
    // Starts with a value so that the test sees it cleared. An absent object is not an error here:
    // the status is 0 and the id is empty.
    std::string none = "stale";
    ASSERT_EQ(nimboWinGetDataId(conn, coll + "/absent", none), 0);
    EXPECT_TRUE(none.empty());

    std::vector<std::string> users;
    ASSERT_EQ(nimboWinGetUsersInZone(conn, grid->zone, users), 0);
    EXPECT_NE(std::find(users.begin(), users.end(), "alice"), users.end());
    EXPECT_NE(std::find(users.begin(), users.end(), "bob"), users.end());
}

TEST(AccessNames, CatalogueNamesAsShown) {
    // The first two names are translated and own stays as it is. The last has no short form and
    // must come through unchanged, not as an empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"read object", "read"}, {"modify object", "write"}, {"own", "own"}, {"delete object", "delete object"}};
    for (const auto& [catalogue, shown] : cases) EXPECT_EQ(nimboWinPermissionName(catalogue), shown);
}

}  // namespace

namespace {

TEST(AccessPeer, CollectionWithoutPermissionRowsReportsNoRows) {
    FakePeer peer;
    peer.expectRequest().reply(FakeReply::status(CAT_NO_ROWS_FOUND));
    peer.start();
    ClientConn* conn = svctest::connectToPeer(peer);
    ASSERT_NE(conn, nullptr);
    std::vector<std::string> users, zones, permissions;
    // The code for no rows is handed on to the caller here, whereas a metadata search turns the
    // same reply into a count of 0.
    EXPECT_EQ(nimboWinGetCollectionAccess(conn, "/demoZone/home/alice/c", users, zones, permissions),
              CAT_NO_ROWS_FOUND);
    EXPECT_TRUE(users.empty());
    closeConnection(conn);
    peer.join();
}

}  // namespace
