// Who may move, rename and remove what: the owner, a grantee of each
// permission level and a stranger, on data objects and collections; what
// reaches a trash stops being shared; names hidden from a user cannot be
// probed.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "catalogue_seed.h"
#include "grid_client.h"

namespace {

// Sets up collections and objects as alice, lets an owner, a grantee or a stranger act on them
// through the client calls, and compares the status and what is left in place. One grid serves the
// whole suite, while the connections are opened anew for each test. What a test creates therefore
// stays for the next one, and the tests keep apart by using different names. Whether a path exists
// is asked as the administrator, so the answer does not depend on the actor's permissions.
int removeObject(ClientConn* conn, const std::string& path) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    return apiDataObjUnlink(conn, &inp);
}

int putBytes(ClientConn* conn, const std::string& path, const std::string& data) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    return putIncluded(conn, inp, data);
}

// Column 501 is the collection name; the condition is passed on as text, so the caller supplies
// the operator and the quotes.
Query byCollection(std::vector<int> selects, const std::string& condition) {
    Query q;
    q.selects = std::move(selects);
    q.conditions = {{501, condition}};
    return q;
}

class PermissionRules : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static pointer takes over ownership from the smart pointer, and TearDownTestSuite
        // deletes the grid after the last test.
        grid = TestGrid::start({.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}}}).release();
    }
    static void TearDownTestSuite() { delete grid; }
    void SetUp() override {
        alice = connectAs(*grid, "alice", "alice-pw");
        bob = connectAs(*grid, "bob", "bob-pw");
        carol = connectAs(*grid, "carol", "carol-pw");
        admin = connectAs(*grid, grid->adminUser, grid->adminPassword);
        // A fatal failure in SetUp keeps the test body from running, so the bodies use the
        // connections without checking them.
        ASSERT_TRUE(alice && bob && carol && admin);
    }
    // A path hidden from the actor still counts as existing here. A failing stat of whatever kind
    // reads as absent.
    bool exists(const std::string& path) { return statPath(admin.get(), path) == 0; }

    static TestGrid* grid;
    Conn alice, bob, carol, admin;
};
TestGrid* PermissionRules::grid = nullptr;

enum class Target { Object, Collection, CollectionAlone };  // Alone: the grant is not on what it holds
enum class Actor { Owner, Grantee, Stranger };
// A plain enum, because its values index both Row::expected and kOpNames. A new operation goes
// before OpCount and needs an entry at the same position in both.
enum Op { Rename, MoveHome, MoveTrash, Remove, OpCount };
const char* const kOpNames[] = {"rename", "move to own home", "move into own trash", "remove into trash"};

TEST_F(PermissionRules, MoveRenameAndTrashNeedWhatRemovalNeeds) {
    // alice owns CASE with doc.txt and tree/{inner.txt,hidden.txt}; the
    // grantee bob may write CASE and holds the level on the target.
    // A stranger is answered as for a source that is not there.
    constexpr int NOACC = CAT_NO_ACCESS_PERMISSION, GONE = USER_FILE_DOES_NOT_EXIST;
    constexpr int NO_OBJ = CAT_UNKNOWN_FILE, NO_COLL = CAT_UNKNOWN_COLLECTION;
    struct Row {
        Target target;
        Actor actor;
        std::string level;
        std::array<int, OpCount> expected;  // by Op
    };
    // Eleven rows by four operations give 44 cases. Write on the target is not enough for a
    // grantee, own is. With own on the collection alone, the objects inside are still not bob's to
    // remove, so the whole tree stays. An empty level means that no grant is made on the target.
    const std::vector<Row> rows = {
        {Target::Object, Actor::Owner, "", {0, 0, 0, 0}},
        {Target::Object, Actor::Grantee, "read", {NOACC, NOACC, NOACC, NOACC}},
        {Target::Object, Actor::Grantee, "write", {NOACC, NOACC, NOACC, NOACC}},
        {Target::Object, Actor::Grantee, "own", {0, 0, 0, 0}},
        {Target::Object, Actor::Stranger, "", {NO_OBJ, NO_OBJ, NO_OBJ, GONE}},
        {Target::Collection, Actor::Owner, "", {0, 0, 0, 0}},
        {Target::Collection, Actor::Grantee, "read", {NOACC, NOACC, NOACC, NOACC}},
        {Target::Collection, Actor::Grantee, "write", {NOACC, NOACC, NOACC, NOACC}},
        {Target::Collection, Actor::Grantee, "own", {0, 0, 0, 0}},
        {Target::CollectionAlone, Actor::Grantee, "own", {NOACC, NOACC, NOACC, NOACC}},
        {Target::Collection, Actor::Stranger, "", {NO_COLL, NO_COLL, NO_COLL, NO_COLL}},
    };
    int n = 0;
    for (const Row& row : rows) {
        for (int op = 0; op < OpCount; ++op) {
            // Successful cases use up their source, so each case builds a new tree. The running
            // number also keeps the destinations in homes and trashes apart: the rename of the
            // second row is case 5.
            const std::string base = grid->home("alice") + "/case" + std::to_string(++n);
            ASSERT_EQ(makeCollection(alice.get(), base), 0);
            ASSERT_EQ(makeCollection(alice.get(), base + "/tree"), 0);
            seedDataObjects(*grid, base, "alice", {{"doc.txt", 3}}, true);
            seedDataObjects(*grid, base + "/tree", "alice", {{"inner.txt", 3}, {"hidden.txt", 3}}, true);
            const bool onObject = row.target == Target::Object;
            const std::string source = onObject ? base + "/doc.txt" : base + "/tree";
            // Write on the parent lets bob create "renamed" there, so a refused rename comes from
            // his level on the source and not from the destination. The grant is not recursive and
            // thus gives him nothing on doc.txt or tree.
            ASSERT_EQ(modifyAccess(alice.get(), "write", "bob", base, false), 0);
            if (!row.level.empty()) {
                // The last argument makes the grant recursive. It is false for CollectionAlone,
                // which leaves inner.txt and hidden.txt without a grant.
                ASSERT_EQ(modifyAccess(alice.get(), row.level, "bob", source, row.target == Target::Collection), 0);
            }

            const std::string user = row.actor == Actor::Owner     ? "alice"
                                     : row.actor == Actor::Grantee ? "bob"
                                                                   : "carol";
            ClientConn* conn = row.actor == Actor::Owner     ? alice.get()
                               : row.actor == Actor::Grantee ? bob.get()
                                                             : carol.get();
            // The rename call is told what kind of thing it moves: 11 for a data object, 12 for a
            // collection.
            const int opr = onObject ? 11 : 12;
            // Remove falls into the last branch too, but its dest is not used: the unlink and
            // remove calls take no destination.
            const std::string dest = op == Rename     ? base + "/renamed"
                                     : op == MoveHome ? grid->home(user) + "/moved" + std::to_string(n)
                                                      : grid->trash(user) + "/trashed" + std::to_string(n);
            int status = 0;
            if (op == Remove)
                status = onObject ? removeObject(conn, source) : removeCollection(conn, source, false, true);
            else
                status = renamePath(conn, source, dest, opr);
            const std::string what = std::to_string(n) + ": " + user + " " + row.level + " " +
                                     (onObject ? "object " : "collection ") + kOpNames[op];
            // A mismatch is recorded without ending the loops, so one run shows the whole matrix;
            // the ASSERTs above stop it when the setup itself fails.
            EXPECT_EQ(status, row.expected[op]) << what;
            if (row.expected[op] == 0) {
                EXPECT_FALSE(exists(source)) << what;
                if (op != Remove) {
                    EXPECT_TRUE(exists(dest)) << what;
                }
                // A trash only receives what its user may remove for good.
                if (op == MoveTrash || op == Remove) {
                    EXPECT_EQ(removeCollection(conn, grid->trash(user), true, true), 0) << what;
                }
            } else {
                EXPECT_TRUE(exists(source)) << what;
                // A refusal must leave nothing half done: the collection and an object inside it
                // are both still in place, even where the operation could have started on the
                // tree.
                EXPECT_TRUE(exists(base + "/tree/hidden.txt")) << what;
                if (op != Remove) {
                    EXPECT_FALSE(exists(dest)) << what;
                }
            }
        }
    }
}

TEST_F(PermissionRules, WhatReachesATrashIsNoLongerShared) {
    const std::string lent = grid->home("alice") + "/lent";
    ASSERT_EQ(makeCollection(alice.get(), lent), 0);
    seedDataObjects(*grid, lent, "alice", {{"notes.txt", 5}});
    ASSERT_EQ(modifyAccess(alice.get(), "read", "bob", lent, true), 0);
    const std::string everywhere = "like '/" + grid->zone + "/%/lent%'";  // at home or in a trash
    // The query runs anew at each call, so the same probe serves before the removal, after it and
    // after the restore. Index 1 picks the second selected column, 403, the data name.
    auto bobFinds = [&]() { return column(runQuery(bob.get(), byCollection({501, 403}, everywhere)), 1); };
    EXPECT_EQ(bobFinds(), (std::vector<std::string>{"notes.txt"}));

    // With the third argument false the collection moves into the trash; the matrix test passes
    // true to empty a trash for good.
    ASSERT_EQ(removeCollection(alice.get(), lent, false, true), 0);
    const std::string trashed = grid->trash("alice") + "/lent";
    EXPECT_TRUE(bobFinds().empty());
    EXPECT_EQ(statPath(bob.get(), trashed + "/notes.txt"), USER_FILE_DOES_NOT_EXIST);
    // Alice still reaches the object, which shows that bob's answer above comes from his lost
    // access and not from a lost file.
    EXPECT_EQ(statPath(alice.get(), trashed + "/notes.txt"), 0);
    // A grant of write on alice's trash gives bob nothing there either: to
    // him it answers as a collection that is not there.
    ASSERT_EQ(modifyAccess(alice.get(), "write", "bob", grid->trash("alice"), false), 0);
    EXPECT_EQ(makeCollection(bob.get(), grid->trash("alice") + "/planted"), CAT_UNKNOWN_COLLECTION);

    // The grants come back with a restore.
    ASSERT_EQ(renamePath(alice.get(), trashed, lent, 12), 0);
    EXPECT_EQ(bobFinds(), (std::vector<std::string>{"notes.txt"}));
}

TEST_F(PermissionRules, HiddenNamesAnswerAsMissingOnes) {
    const std::string hidden = grid->home("alice") + "/hid";
    ASSERT_EQ(makeCollection(alice.get(), hidden), 0);
    seedDataObjects(*grid, grid->home("alice"), "alice", {{"hidden.txt", 1}});
    seedDataObjects(*grid, grid->home("bob"), "bob", {{"mine.txt", 1}});
    // The move needs a source that bob owns, so that a refusal can come only from the destination.
    // Since each move is refused, the object is still there for the next attempt.
    const std::string mine = grid->home("bob") + "/mine.txt";
    struct Case {
        const char* what;
        std::function<int(const std::string&)> run;
    };
    const std::vector<Case> cases = {
        {"put", [&](const std::string& p) { return putBytes(bob.get(), p, "x"); }},
        {"mkdir", [&](const std::string& p) { return makeCollection(bob.get(), p); }},
        {"move", [&](const std::string& p) { return renamePath(bob.get(), mine, p, 11); }},
    };
    for (const Case& c : cases) {
        // A free name gives the reference status first. Bob may not write in alice's home, so the
        // answer is a refusal there as well; a different status for a taken name, such as one
        // saying that the item exists, would tell him that the name is in use.
        const int missing = c.run(grid->home("alice") + "/free");
        EXPECT_EQ(missing, CAT_NO_ACCESS_PERMISSION) << c.what;
        EXPECT_EQ(c.run(hidden), missing) << c.what << " onto a hidden collection";
        EXPECT_EQ(c.run(grid->home("alice") + "/hidden.txt"), missing) << c.what << " onto a hidden object";
    }
}

}  // namespace
