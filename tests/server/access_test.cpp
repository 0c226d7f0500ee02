// Permissions (707), user metadata (706) and what each user may see.
#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue_seed.h"
#include "grid_client.h"

namespace {

// Runs three users, alice, bob and the administrator, against one real server whose catalogue
// lives as long as the suite. The usual path is that alice makes a collection below her home,
// objects are seeded into it, rights are granted, and the same query is then sent as different
// users. Nothing is cleaned up between tests, so each works in a collection with a name of its
// own; a new test must do the same. The numbers in the queries are catalogue columns, and in a
// result the values follow the order of selects.
class AccessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite functions are static, so the server is held by a raw static pointer. release
        // hands over the ownership, and TearDownTestSuite deletes it after the last test.
        grid = TestGrid::start({.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}}).release();
    }
    static void TearDownTestSuite() { delete grid; }
    void SetUp() override {
        // Every test logs in anew. What a login reads, such as the groups of the user, is
        // therefore as old as the start of the test.
        alice = connectAs(*grid, "alice", "alice-pw");
        bob = connectAs(*grid, "bob", "bob-pw");
        admin = connectAs(*grid, grid->adminUser, grid->adminPassword);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // three connections without checking them.
        ASSERT_TRUE(alice && bob && admin);
    }
    // Collection names below a parent, as the given user sees them.
    std::vector<std::string> children(ClientConn* conn, const std::string& parent) {
        // The condition compares the parent column, so only direct children come back, not deeper
        // levels. A parent whose children the user may not see gives an empty list, the same as
        // one without children.
        auto r = runQuery(conn, {.selects = {501}, .conditions = {{502, "='" + parent + "'"}}});
        return column(r, 0);
    }
    // Names of the objects directly in one collection, as far as the user may read them; the
    // condition is an exact match, so objects of collections below it are not listed.
    std::vector<std::string> dataNames(ClientConn* conn, const std::string& coll) {
        auto r = runQuery(conn, {.selects = {403}, .conditions = {{501, "='" + coll + "'"}}});
        return column(r, 0);
    }
    // Each row is a pair of user and level, such as {"bob", "read object"}. The condition on 712
    // restricts the level names to those of the access_type kind.
    std::vector<std::vector<std::string>> collPermissions(ClientConn* conn, const std::string& coll) {
        return runQuery(conn,
                        {.selects = {1300, 711}, .conditions = {{712, "='access_type'"}, {501, " = '" + coll + "'"}}})
            .rows;
    }

    static TestGrid* grid;
    Conn alice, bob, admin;
};
// The static member needs this one definition outside the class; it stays null until
// SetUpTestSuite has run.
TestGrid* AccessTest::grid = nullptr;

TEST_F(AccessTest, UsersSeeOnlyWhatTheyMayRead) {
    const std::string priv = grid->home("alice") + "/private";
    ASSERT_EQ(makeCollection(alice.get(), priv), 0);
    seedDataObjects(*grid, priv, "alice", {{"secret.txt", 9, 1}});
    ASSERT_EQ(modifyMetadata(alice.get(), "add", "-c", priv, "colour", "red", ""), 0);

    // This holds only while private is the sole collection directly below alice's home. The other
    // tests add more there and leave them, so this test has to run before them; it is declared
    // first, and gtest keeps the order of declaration unless told to shuffle.
    EXPECT_EQ(children(alice.get(), grid->home("alice")), (std::vector<std::string>{priv}));
    EXPECT_TRUE(children(bob.get(), grid->home("alice")).empty());
    EXPECT_TRUE(dataNames(bob.get(), priv).empty());
    // The administrator needs no grant; this also proves that the object exists, so the empty
    // answer to bob comes from his missing right.
    EXPECT_EQ(dataNames(admin.get(), priv), (std::vector<std::string>{"secret.txt"}));
    // Metadata and permissions of what bob cannot read are absent as well.
    EXPECT_EQ(runQuery(bob.get(), {.selects = {610}, .conditions = {{501, "='" + priv + "'"}}}).status,
              CAT_NO_ROWS_FOUND);
    EXPECT_TRUE(collPermissions(bob.get(), priv).empty());
    // Every user sees the home collections by name.
    auto homes = children(bob.get(), "/" + grid->zone + "/home");
    std::sort(homes.begin(), homes.end());
    // Only the reply is sorted, so the expected names must be written in sorted order: the
    // administrator's home has to sort after bob's.
    EXPECT_EQ(homes, (std::vector<std::string>{grid->home("alice"), grid->home("bob"), grid->home(grid->adminUser)}));
}

// A query can join the tables of objects, collections, metadata and permissions. The right to one
// object must not open the rows of its collection that the join brings along.
TEST_F(AccessTest, EveryJoinedTablePassesItsOwnRule) {
    // bob may read one object of hid, not hid itself.
    const std::string hid = grid->home("alice") + "/hid";
    ASSERT_EQ(makeCollection(alice.get(), hid), 0);
    seedDataObjects(*grid, hid, "alice", {{"open.txt", 4, 1}});
    // Both the collection and the object get metadata because some selections below need a row
    // from each; without them alice's control query would come back empty too.
    ASSERT_EQ(modifyMetadata(alice.get(), "add", "-c", hid, "secret", "plan", ""), 0);
    ASSERT_EQ(modifyMetadata(alice.get(), "add", "-d", hid + "/open.txt", "topic", "open", ""), 0);
    ASSERT_EQ(modifyAccess(alice.get(), "read", "bob", hid + "/open.txt", false), 0);
    // Proves that the grant works before anything is expected to be hidden, so the empty results
    // below cannot be blamed on a grant that failed.
    ASSERT_EQ(statPath(bob.get(), hid + "/open.txt"), 0);
    const std::vector<std::vector<int>> selections = {
        {610, 611},                            // the collection's metadata
        {1300, 711},                           // its permissions
        {403, 610},  {403, 1300}, {600, 611},  // together with the readable object's columns
        {403, 503},                            // the collection row's own columns
        {501},                                 // the collection row alone
    };
    for (const std::vector<int>& selects : selections) {
        Query q;
        q.selects = selects;
        q.conditions = {{501, "='" + hid + "'"}};
        EXPECT_EQ(runQuery(bob.get(), q).status, CAT_NO_ROWS_FOUND) << selects.front() << "," << selects.back();
        // The control: the owner gets rows for the very same query, so bob's CAT_NO_ROWS_FOUND is
        // due to his rights and not to a condition that matches nothing.
        EXPECT_EQ(runQuery(alice.get(), q).status, 0) << selects.front() << "," << selects.back();
    }
}

TEST_F(AccessTest, AnObjectSharedAloneCarriesItsCollectionsName) {
    // bob may read report.txt, nothing else of svc.
    const std::string svc = grid->home("alice") + "/svc";
    ASSERT_EQ(makeCollection(alice.get(), svc), 0);
    seedDataObjects(*grid, svc, "alice", {{"report.txt", 6, 1}, {"other.txt", 5, 1}});
    ASSERT_EQ(modifyAccess(alice.get(), "read", "bob", svc + "/report.txt", false), 0);
    // One result row in the order of the selects below: collection name, then object name.
    const std::vector<std::string> listing = {svc, "report.txt"};
    const std::vector<Query> reaching = {
        {.selects = {501, 403}, .conditions = {{501, "='" + svc + "'"}}},  // the listing of ls and the explorer
        {.selects = {501, 403}, .conditions = {{501, "like '" + grid->home("alice") + "/%'"}, {403, "like 'rep%'"}}},
        {.selects = {501, 403}, .conditions = {{403, "='report.txt'"}}},  // search by name
    };
    // The rows must equal this single one. The first query names only the collection, which also
    // holds other.txt, so it shows that the unreadable neighbour is left out.
    for (const Query& q : reaching)
        EXPECT_EQ(runQuery(bob.get(), q).rows, std::vector<std::vector<std::string>>{listing});
    // Column 500 may accompany the name without hiding the row, while 503 in the queries below
    // does hide it.
    EXPECT_EQ(runQuery(bob.get(), {.selects = {500, 501, 403}, .conditions = {{501, "='" + svc + "'"}}}).rows.size(),
              1u);
    // The collection's own rows stay hidden: its row, metadata, permissions
    // and the columns that are not its name.
    const std::vector<Query> hidden = {
        {.selects = {501}, .conditions = {{501, "='" + svc + "'"}}},
        {.selects = {403, 503}, .conditions = {{501, "='" + svc + "'"}}},
        {.selects = {403}, .conditions = {{501, "='" + svc + "'"}, {503, "='alice'"}}},
        {.selects = {403, 1300}, .conditions = {{501, "='" + svc + "'"}}},
        {.selects = {501}, .conditions = {{502, "='" + grid->home("alice") + "'"}}},
    };
    // Without an object column the collection itself must be readable, whether it is found by name
    // or by its parent. With one, any other column of the collection hides the row even if it is
    // used only as a condition, as in the third query.
    for (const Query& q : hidden) EXPECT_EQ(runQuery(bob.get(), q).status, CAT_NO_ROWS_FOUND) << q.selects.back();
}

TEST_F(AccessTest, EveryPageOfAListingChecksItsOwnRows) {
    // bob may read every third object of mixed, in pages of any size.
    const std::string mixed = grid->home("alice") + "/mixed";
    ASSERT_EQ(makeCollection(alice.get(), mixed), 0);
    std::vector<SeedObject> objects;
    std::vector<std::string> readable;
    for (int i = 0; i < 12; ++i) objects.push_back({"m" + std::to_string(i), i, 1});
    seedDataObjects(*grid, mixed, "alice", objects);
    // Picks m0, m3, m6 and m9, so that each readable object is followed by two that bob may not
    // read.
    for (int i = 0; i < 12; i += 3) {
        ASSERT_EQ(modifyAccess(alice.get(), "read", "bob", mixed + "/m" + std::to_string(i), false), 0);
        readable.push_back("m" + std::to_string(i));
    }
    std::sort(readable.begin(), readable.end());
    // The limit is the page size, not the size of the result: runQuery must return all four names
    // even with one row per page. A page boundary falling among unreadable objects must neither
    // end the listing early nor let one of them through. At 500 everything fits in one page.
    for (const int maxRows : {1, 2, 5, 500}) {
        auto r = runQuery(bob.get(), {.selects = {403}, .conditions = {{501, "='" + mixed + "'"}}, .maxRows = maxRows});
        std::vector<std::string> names = column(r, 0);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, readable) << maxRows;
        EXPECT_EQ(
            runQuery(alice.get(), {.selects = {403}, .conditions = {{501, "='" + mixed + "'"}}, .maxRows = maxRows})
                .rows.size(),
            12u)
            << maxRows;
    }
}

TEST_F(AccessTest, GrantingReadShowsAndNullHides) {
    const std::string shared = grid->home("alice") + "/shared";
    ASSERT_EQ(makeCollection(alice.get(), shared), 0);
    ASSERT_EQ(makeCollection(alice.get(), shared + "/deep"), 0);
    seedDataObjects(*grid, shared + "/deep", "alice", {{"d.txt", 1, 1}});
    EXPECT_TRUE(children(bob.get(), shared).empty());

    // The last argument makes the grant recursive. It is needed here because deep already exists
    // and the next lines expect bob to see it and its object.
    ASSERT_EQ(modifyAccess(alice.get(), "read", "bob", shared, true), 0);
    EXPECT_EQ(children(bob.get(), shared), (std::vector<std::string>{shared + "/deep"}));
    EXPECT_EQ(dataNames(bob.get(), shared + "/deep"), (std::vector<std::string>{"d.txt"}));
    auto perms = collPermissions(alice.get(), shared);
    std::sort(perms.begin(), perms.end());
    // Exactly two entries: the owner's and the new one. The level is asked for as "read" but
    // listed as "read object"; "write" below likewise appears as "modify object".
    EXPECT_EQ(perms, (std::vector<std::vector<std::string>>{{"alice", "own"}, {"bob", "read object"}}));
    // Read is not write.
    EXPECT_EQ(makeCollection(bob.get(), shared + "/bobs"), CAT_NO_ACCESS_PERMISSION);
    // The same call as bob's refused one succeeds after this, so creating a collection takes the
    // write level on its parent.
    ASSERT_EQ(modifyAccess(alice.get(), "write", "bob", shared, false), 0);
    EXPECT_EQ(makeCollection(bob.get(), shared + "/bobs"), 0);
    perms = collPermissions(alice.get(), shared);
    EXPECT_NE(std::find(perms.begin(), perms.end(), std::vector<std::string>{"bob", "modify object"}), perms.end());

    // Recursive again, so that the withdrawal reaches deep just as the grant did; the check looks
    // there and not at shared itself.
    ASSERT_EQ(modifyAccess(alice.get(), "null", "bob", shared, true), 0);
    EXPECT_TRUE(dataNames(bob.get(), shared + "/deep").empty());
}

TEST_F(AccessTest, OnlyOwnersChangePermissions) {
    const std::string coll = grid->home("alice") + "/guarded";
    ASSERT_EQ(makeCollection(alice.get(), coll), 0);
    ASSERT_EQ(modifyAccess(alice.get(), "write", "bob", coll, false), 0);
    struct Case {
        // Borrowed from the fixture, which keeps the connection open for the whole test.
        ClientConn* conn;
        std::string level, user, path;
        int expected;
    };
    // The order matters, because the cases change the rights the later ones meet. Bob holds write
    // at first and is refused; after the administrator's row he owns the collection, and his last
    // call succeeds. The rows that fail for alice are sent by the owner, so their errors come from
    // the level, the user or the path and not from missing rights.
    const std::vector<Case> cases = {
        {bob.get(), "own", "bob", coll, CAT_NO_ACCESS_PERMISSION},
        {alice.get(), "everything", "bob", coll, CAT_INVALID_ARGUMENT},
        {alice.get(), "read", "nobody", coll, CAT_INVALID_USER},
        {alice.get(), "read", "bob", coll + "/missing", CAT_UNKNOWN_FILE},
        {alice.get(), "read", "bob", coll + "/../x", USER_INPUT_PATH_ERR},
        {admin.get(), "own", "bob", coll, 0},
        {bob.get(), "write", "alice", coll, CAT_NO_ACCESS_PERMISSION},  // alice keeps own on what her home holds
        {bob.get(), "read", "bob", coll, 0},                            // bob owns it now
    };
    for (const Case& c : cases)
        EXPECT_EQ(modifyAccess(c.conn, c.level, c.user, c.path, false), c.expected) << c.level << " " << c.user;
}

TEST_F(AccessTest, GroupsCarryPermissions) {
    ASSERT_EQ(grid->admin({"mkgroup", "team"}), 0);
    ASSERT_EQ(grid->admin({"addtogroup", "team", "bob"}), 0);
    const std::string coll = grid->home("alice") + "/teamwork";
    ASSERT_EQ(makeCollection(alice.get(), coll), 0);
    seedDataObjects(*grid, coll, "alice", {{"plan.txt", 1, 1}});
    // The right goes to the group alone and bob gets none of his own, so only his membership can
    // explain what he sees.
    ASSERT_EQ(modifyAccess(alice.get(), "read", "team", coll, true), 0);
    // The bob of the fixture logged in during SetUp, before the group existed, so he could not be
    // used here.
    Conn fresh = connectAs(*grid, "bob", "bob-pw");  // groups are read at login
    EXPECT_EQ(dataNames(fresh.get(), coll), (std::vector<std::string>{"plan.txt"}));
}

TEST_F(AccessTest, MetadataAddRemoveAndRead) {
    const std::string coll = grid->home("alice") + "/meta";
    ASSERT_EQ(makeCollection(alice.get(), coll), 0);
    seedDataObjects(*grid, coll, "alice", {{"obj.dat", 1, 2}});
    const std::string obj = coll + "/obj.dat";
    struct Case {
        const char* op;
        const char* kind;
        std::string path, attr, value, unit;
        int expected;
    };
    // The order matters again: the second row repeats the first to provoke the duplicate error,
    // and the removal comes after the entry it nearly matches. Its value 41 against the stored 42
    // shows that attribute, value and unit must all agree. The last two rows tell a missing object
    // from a path given with the wrong kind.
    const std::vector<Case> cases = {
        {"add", "-c", coll, "project", "nimbo", "", 0},
        {"add", "-c", coll, "project", "nimbo", "", CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME},
        {"add", "-d", obj, "size", "42", "MB", 0},
        {"add", "-d", obj, "owner's note", "it's; DROP TABLE metadata; --", "", 0},
        {"rm", "-d", obj, "size", "41", "MB", CAT_SUCCESS_BUT_WITH_NO_INFO},
        {"add", "-x", obj, "a", "b", "", CAT_INVALID_ARGUMENT},
        {"mod", "-d", obj, "a", "b", "", CAT_INVALID_ARGUMENT},
        {"add", "-d", obj, "", "b", "", CAT_INVALID_ARGUMENT},
        {"add", "-d", coll + "/none", "a", "b", "", CAT_UNKNOWN_FILE},
        {"add", "-c", obj, "a", "b", "", CAT_UNKNOWN_COLLECTION},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modifyMetadata(alice.get(), c.op, c.kind, c.path, c.attr, c.value, c.unit), c.expected)
            << c.op << " " << c.kind << " " << c.attr;
    auto dataMeta = runQuery(
        alice.get(), {.selects = {600, 601, 602}, .conditions = {{501, "='" + coll + "'"}, {403, "='obj.dat'"}}});
    auto rows = dataMeta.rows;
    std::sort(rows.begin(), rows.end());
    // The quotes and semicolons come back exactly as they went in, so the server treats the value
    // as data and not as part of a statement. The failed removal has left the size entry in place.
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"owner's note", "it's; DROP TABLE metadata; --", ""},
                                                           {"size", "42", "MB"}}));
    EXPECT_EQ(modifyMetadata(alice.get(), "rm", "-d", obj, "size", "42", "MB"), 0);
    auto collMeta = runQuery(alice.get(), {.selects = {610, 611, 612}, .conditions = {{501, "='" + coll + "'"}}});
    // One row although the same entry was sent twice: the refused repetition left no second copy.
    EXPECT_EQ(collMeta.rows, (std::vector<std::vector<std::string>>{{"project", "nimbo", ""}}));
    // Search by metadata: one hit per data object, whatever its replicas.
    auto hits = runQuery(
        alice.get(),
        {.selects = {501, 403},
         .conditions = {{501, "like '" + grid->home("alice") + "%'"}, {600, "like '%note%'"}, {601, "like '%DROP%'"}}});
    EXPECT_EQ(hits.rows, (std::vector<std::vector<std::string>>{{coll, "obj.dat"}}));
    // Without write permission nothing changes.
    ASSERT_EQ(modifyAccess(alice.get(), "read", "bob", coll, true), 0);
    // Bob can read the collection by now, so the refusal concerns the write level and not
    // visibility.
    EXPECT_EQ(modifyMetadata(bob.get(), "add", "-c", coll, "x", "y", ""), CAT_NO_ACCESS_PERMISSION);
}

TEST_F(AccessTest, PendingRuleDeletion) {
    {
        // The rules are written straight into the catalogue. The inner block closes this database
        // handle before the server is asked about them.
        Db db(grid->catalogue);
        db.exec(
            "INSERT INTO pending_rules(rule_id, rule_name, user_name) VALUES(501, 'r1', 'alice'), "
            "(502, 'r2', 'alice')");
    }
    // The condition always names alice, whoever asks, so bob's empty list shows that the server
    // applies its own filter on top of the query.
    auto list = [&](ClientConn* c) {
        return column(runQuery(c, {.selects = {1000, 1001}, .conditions = {{1003, "='alice'"}}, .maxRows = 150}), 0);
    };
    EXPECT_EQ(list(alice.get()), (std::vector<std::string>{"501", "502"}));
    EXPECT_TRUE(list(bob.get()).empty());
    // Sends the deletion with the rule number as text, which lets a test pass one that is not a
    // number; snprintf cuts it to the field and always terminates it.
    auto del = [](ClientConn* c, const char* id) {
        RULE_EXEC_DEL_INP in{};
        std::snprintf(in.ruleExecId, sizeof in.ruleExecId, "%s", id);
        return procApiRequest(c, 624, &in, nullptr, nullptr, nullptr);
    };
    EXPECT_EQ(del(bob.get(), "501"), CAT_NO_ROWS_FOUND);  // another user's rule is not there for bob
    EXPECT_EQ(del(alice.get(), "501"), 0);
    // The second deletion gets the same answer bob got: a rule that is gone and one that belongs
    // to somebody else look alike to the caller.
    EXPECT_EQ(del(alice.get(), "501"), CAT_NO_ROWS_FOUND);
    // Text that is not wholly a number is refused as an argument, before it could be taken for
    // rule 5.
    EXPECT_EQ(del(alice.get(), "5x"), CAT_INVALID_ARGUMENT);
    EXPECT_EQ(del(admin.get(), "502"), 0);
    EXPECT_TRUE(list(alice.get()).empty());
}

TEST_F(AccessTest, HostForPutAndUnsupportedApis) {
    DataObjInp in{};
    std::snprintf(in.objPath, sizeof in.objPath, "%s/x", grid->home("alice").c_str());
    char* host = nullptr;
    EXPECT_EQ(apiGetHostForPut(alice.get(), &in, &host), 0);
    // Fatal, so that a null host reaches neither the comparison nor the rest of the test.
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host, "thisAddress");
    // The reply text is allocated for the caller, who has to release it with free.
    std::free(host);
    // 710 names an input record the tables lack; 700 has no handler here.
    void* out = nullptr;
    EXPECT_EQ(procApiRequest(alice.get(), 700, nullptr, nullptr, &out, nullptr), SYS_NOT_SUPPORTED);
}

}  // namespace
