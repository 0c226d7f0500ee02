// Collections, stat, rename/move and removal (trash and permanent, with
// progress replies) against a real server.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "catalogue_seed.h"
#include "core/gcc12_restrict.h"
#include "grid_client.h"

namespace {

// The grid, with alice and bob, is started once for the suite, while alice's connection and home
// path are set afresh before each test. Tests that need another view, bob's or the
// administrator's, open a connection of their own.
class NamespaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        grid = TestGrid::start({.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}}).release();
    }
    static void TearDownTestSuite() { delete grid; }
    void SetUp() override {
        conn = connectAs(*grid, "alice", "alice-pw");
        ASSERT_TRUE(conn);
        home = grid->home("alice");
    }
    // Answers for alice: an error of whatever kind counts as absent, so an object hidden from her
    // looks the same as one that was never there.
    bool exists(const std::string& path) { return statPath(conn.get(), path) == 0; }

    static TestGrid* grid;
    Conn conn;
    std::string home;
};
TestGrid* NamespaceTest::grid = nullptr;

TEST_F(NamespaceTest, CreateCollection) {
    struct Case {
        std::string path;
        int expected;
    };
    // The order matters: the second entry fails because the first has already made the collection.
    const std::vector<Case> cases = {
        {home + "/made", 0},
        {home + "/made", CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME},
        {home + "//made2/", 0},  // repeated and trailing "/" collapse
        {home + "/missing/child", CAT_UNKNOWN_COLLECTION},
        {grid->home("bob") + "/intrusion", CAT_NO_ACCESS_PERMISSION},
        {home + "/./dot", USER_INPUT_PATH_ERR},
        {home + "/../bob/x", USER_INPUT_PATH_ERR},
        {home + "/ctl\x01name", USER_INPUT_PATH_ERR},
        {"relative/path", USER_INPUT_PATH_ERR},
    };
    for (const Case& c : cases) EXPECT_EQ(makeCollection(conn.get(), c.path), c.expected) << c.path;
    // Shows that "//made2/" was stored under its collapsed name and not as it was sent.
    EXPECT_TRUE(exists(home + "/made2"));
}

TEST_F(NamespaceTest, StatReportsKindOwnerAndAbsence) {
    ASSERT_EQ(makeCollection(conn.get(), home + "/statme"), 0);
    // The object is seeded with two replicas, yet stat must give the size of one, 1234, and not
    // their sum.
    seedDataObjects(*grid, home + "/statme", "alice", {{"file.bin", 1234, 2}});
    KoltObjStat st{};
    ASSERT_EQ(statPath(conn.get(), home + "/statme", &st), 0);
    // By these checks 2 stands for a collection and 1, further down, for a data object.
    EXPECT_EQ(st.objType, 2);
    EXPECT_STREQ(st.ownerName, "alice");
    EXPECT_STREQ(st.ownerZone, grid->zone.c_str());
    ASSERT_EQ(statPath(conn.get(), home + "/statme/file.bin", &st), 0);
    EXPECT_EQ(st.objType, 1);
    EXPECT_EQ(st.objSize, 1234);
    // 420 is octal 0644: 6*64 + 4*8 + 4.
    EXPECT_EQ(st.dataMode, 420);
    EXPECT_STRNE(st.dataId, "");
    EXPECT_EQ(statPath(conn.get(), home + "/statme/nothing"), USER_FILE_DOES_NOT_EXIST);
    // Invisible to bob, and to him it simply does not exist.
    Conn bob = connectAs(*grid, "bob", "bob-pw");
    // Bob gets the same code as for a name that was never used, so the answer does not tell him
    // that something is there.
    EXPECT_EQ(statPath(bob.get(), home + "/statme/file.bin"), USER_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(statPath(bob.get(), home + "/statme"), USER_FILE_DOES_NOT_EXIST);
    // Home collections are visible by name.
    EXPECT_EQ(statPath(bob.get(), home), 0);
}

TEST_F(NamespaceTest, RenameAndMove) {
    ASSERT_EQ(makeCollection(conn.get(), home + "/r1"), 0);
    ASSERT_EQ(makeCollection(conn.get(), home + "/r1/inner"), 0);
    ASSERT_EQ(makeCollection(conn.get(), home + "/target"), 0);
    // The object sits two levels below the renamed collection, so finding it afterwards shows that
    // the rename reached the whole tree.
    seedDataObjects(*grid, home + "/r1/inner", "alice", {{"doc.txt", 5, 1}});
    EXPECT_EQ(renamePath(conn.get(), home + "/r1", home + "/r2", 12), 0);
    EXPECT_TRUE(exists(home + "/r2/inner/doc.txt"));
    EXPECT_FALSE(exists(home + "/r1"));
    QueryResult r = runQuery(conn.get(), {.selects = {501, 502}, .conditions = {{501, "='" + home + "/r2/inner'"}}});
    ASSERT_EQ(r.rows.size(), 1u);
    // The second column is the parent's name. It has to change along with the collection's own, or
    // the inner collection would hang on a parent that is gone.
    EXPECT_EQ(r.rows[0][1], home + "/r2");

    EXPECT_EQ(renamePath(conn.get(), home + "/r2/inner/doc.txt", home + "/target/moved.txt", 11), 0);
    EXPECT_TRUE(exists(home + "/target/moved.txt"));
    EXPECT_FALSE(exists(home + "/r2/inner/doc.txt"));

    struct Case {
        std::string from, to;
        int opr, expected;
    };
    // These rely on what the steps above left: /r2, /target and /target/moved.txt exist. They
    // cover, in order, a move into the collection's own tree, a taken name, a missing parent,
    // another user's home, a collection given where a data object is meant, alice's own home, and
    // a path with "..".
    const std::vector<Case> refused = {
        {home + "/r2", home + "/r2/inner/deeper", 12, CAT_RECURSIVE_MOVE},
        {home + "/r2", home + "/target", 12, CAT_NAME_EXISTS_AS_COLLECTION},
        {home + "/target/moved.txt", home + "/nowhere/x.txt", 11, CAT_UNKNOWN_COLLECTION},
        {home + "/target/moved.txt", grid->home("bob") + "/x.txt", 11, CAT_NO_ACCESS_PERMISSION},
        {home + "/r2", home + "/target/moved.txt", 11, CAT_UNKNOWN_FILE},
        {home, home + "2", 12, CAT_NO_ACCESS_PERMISSION},
        {home + "/../x", home + "/y", 12, USER_INPUT_PATH_ERR},
    };
    for (const Case& c : refused) EXPECT_EQ(renamePath(conn.get(), c.from, c.to, c.opr), c.expected) << c.from;
}

TEST_F(NamespaceTest, NothingIsMadeOrMovedInsideSpecialCollections) {
    const std::string dir = grid->root + "/mounted-dir";
    // The folder to be mounted has a real subfolder, so the later move of mount + "/sub" names
    // something that exists there.
    std::filesystem::create_directories(dir + "/sub");
    const std::string mount = home + "/mnt", link = home + "/lnk", target = home + "/linked";
    std::string out;
    ASSERT_EQ(grid->admin({"mkmount", mount, dir}, "", &out), 0) << out;
    ASSERT_EQ(makeCollection(conn.get(), target), 0);
    ASSERT_EQ(grid->admin({"mklink", link, target}, "", &out), 0) << out;
    ASSERT_EQ(makeCollection(conn.get(), home + "/plain"), 0);
    // The same two requests are tried on the mount and on the link: making a collection inside,
    // and moving a plain one in.
    for (const std::string& special : {mount, link}) {
        EXPECT_EQ(makeCollection(conn.get(), special + "/new"), SYS_NOT_SUPPORTED) << special;
        EXPECT_EQ(renamePath(conn.get(), home + "/plain", special + "/plain", 12), SYS_NOT_SUPPORTED) << special;
    }
    // Moving out of a mount is refused as well as moving in.
    EXPECT_EQ(renamePath(conn.get(), mount + "/sub", home + "/sub", 12), SYS_NOT_SUPPORTED);
    EXPECT_TRUE(exists(home + "/plain"));
    // A refusal must also leave no trace behind the special collection, neither in the link's
    // target nor in the mounted folder.
    EXPECT_FALSE(exists(target + "/new"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/new"));
}

TEST_F(NamespaceTest, RemovalGoesToTheTrashUnlessForced) {
    ASSERT_EQ(makeCollection(conn.get(), home + "/old"), 0);
    ASSERT_EQ(makeCollection(conn.get(), home + "/old/sub"), 0);
    seedDataObjects(*grid, home + "/old/sub", "alice", {{"a", 1, 1}});
    // Neither flag is set here; without the recursive one, a collection that has contents is
    // refused.
    EXPECT_EQ(removeCollection(conn.get(), home + "/old", false, false), CAT_COLLECTION_NOT_EMPTY);
    std::vector<CollOprStat> reports;
    EXPECT_EQ(removeCollection(conn.get(), home + "/old", false, true, &reports), 0);
    EXPECT_TRUE(reports.empty());  // three objects: no report is due
    EXPECT_FALSE(exists(home + "/old"));
    // The trash keeps the last part of the path: home/old becomes trash/old.
    const std::string trashed = grid->trash("alice") + "/old";
    EXPECT_TRUE(exists(trashed + "/sub/a"));
    // The same name again: the trash keeps both.
    ASSERT_EQ(makeCollection(conn.get(), home + "/old"), 0);
    EXPECT_EQ(removeCollection(conn.get(), home + "/old", false, true), 0);
    // The second "old" cannot have the same path as the first, so the query asks for names that
    // start with it. The condition on the parent leaves out what lies deeper, such as old/sub.
    QueryResult r = runQuery(
        conn.get(),
        {.selects = {501}, .conditions = {{502, "='" + grid->trash("alice") + "'"}, {501, "like '" + trashed + "%'"}}});
    EXPECT_EQ(r.rows.size(), 2u);
    // Emptying the trash removes its contents for good; the trash stays.
    EXPECT_EQ(removeCollection(conn.get(), grid->trash("alice"), true, true), 0);
    // Unlike other collections, the trash itself survives its own forced removal, so later
    // removals still have a place to go.
    EXPECT_TRUE(exists(grid->trash("alice")));
    EXPECT_FALSE(exists(trashed));
    // Nor can anyone remove the zone's skeleton or another user's home.
    EXPECT_EQ(removeCollection(conn.get(), home, true, true), CAT_NO_ACCESS_PERMISSION);
    EXPECT_EQ(removeCollection(conn.get(), grid->home("bob"), true, true), CAT_NO_ACCESS_PERMISSION);
}

// The reports of one removal: counts rise, never more than 100 apart, and
// the last one leaves fewer than 100 to go.
void expectSteadyReports(const std::vector<CollOprStat>& reports, int total) {
    // Starting from 0 holds the first report to the same limit as the rest: it may not count more
    // than 100.
    int previous = 0;
    for (const CollOprStat& r : reports) {
        EXPECT_GT(r.filesCnt, previous);
        EXPECT_LE(r.filesCnt - previous, 100);
        EXPECT_EQ(r.totalFileCnt, total);
        EXPECT_NE(r.lastObjPath[0], '\0');
        previous = r.filesCnt;
    }
    // Also catches missing reports: with a total of 358 the last one must count at least 258, and
    // an empty list passes for totals up to 100.
    EXPECT_LE(total - previous, 100);
}

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
TEST_F(NamespaceTest, PermanentRemovalReportsProgressAndDeletesFiles) {
    const std::string big = home + "/big";
    ASSERT_EQ(makeCollection(conn.get(), big), 0);
    std::vector<SeedObject> objects;
    // 230 data objects, 20 collections and the top one make the 251 objects expected below.
    for (int i = 0; i < 230; ++i) objects.push_back({"f" + std::to_string(i), 1, 1});
    seedDataObjects(*grid, big, "alice", objects, true);
    seedCollections(*grid, big, "alice", numberedNames("c", 20));
    std::error_code ec;
    // Counts the entries directly in the vault; {} is the end iterator. With an error code given,
    // a folder that cannot be opened counts as empty instead of throwing.
    size_t filesBefore = std::distance(std::filesystem::directory_iterator(grid->root + "/vault", ec), {});
    std::vector<CollOprStat> reports;
    EXPECT_EQ(removeCollection(conn.get(), big, true, true, &reports), 0);
    ASSERT_EQ(reports.size(), 2u);  // 251 objects: a report after 100 and after 200
    EXPECT_EQ(reports[0].filesCnt, 100);
    EXPECT_EQ(reports[1].filesCnt, 200);
    expectSteadyReports(reports, 251);
    EXPECT_FALSE(exists(big));
    size_t filesAfter = std::distance(std::filesystem::directory_iterator(grid->root + "/vault", ec), {});
    // One file for each data object; the 21 collections have none in the vault.
    EXPECT_EQ(filesBefore - filesAfter, 230u);
    // The pattern takes in the collection and what lay below it, so a data row left at whatever
    // depth would be found.
    EXPECT_EQ(runQuery(conn.get(), {.selects = {403}, .conditions = {{501, "like '" + big + "%'"}}}).status,
              CAT_NO_ROWS_FOUND);
}
NIMBO_GCC12_FALSE_RESTRICT_END

TEST_F(NamespaceTest, PermanentRemovalNeverDeletesThroughALinkInTheVault) {
    const std::string walled = home + "/walled";
    ASSERT_EQ(makeCollection(conn.get(), walled), 0);
    // The id is kept so that the object's path in the vault can be changed in the catalogue below.
    std::int64_t id = seedDataObjects(*grid, walled, "alice", {{"f", 1, 1}}).front();
    // The replica's folder in the vault has been replaced by a link to a
    // folder outside it that holds a file of the same name.
    const std::string outside = grid->root + "/outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/f") << "not the grid's";
    // From here on, vault/walled-dir/f looks like a path inside the vault but leads to outside/f.
    std::filesystem::create_directory_symlink(outside, grid->root + "/vault/walled-dir");
    {
        // The block closes the test's own handle on the catalogue before the server is asked to
        // remove anything.
        Db db(grid->catalogue);
        db.prepare("UPDATE data_objects SET data_path = ? WHERE data_id = ?")
            .bindAll(grid->root + "/vault/walled-dir/f", id)
            .run();
    }
    // The removal still succeeds and the object leaves the catalogue; just the file behind the
    // link is left alone.
    EXPECT_EQ(removeCollection(conn.get(), walled, true, true, nullptr), 0);
    EXPECT_FALSE(exists(walled));
    EXPECT_TRUE(std::filesystem::exists(outside + "/f"));
}

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
TEST_F(NamespaceTest, TrashMoveReportsProgressAndKeepsTheTree) {
    // 150 data objects, 20 small collections of 3, one large collection of
    // 120 with a small one inside: 358 objects with the top.
    const std::string bin = home + "/bin";
    ASSERT_EQ(makeCollection(conn.get(), bin), 0);
    std::vector<SeedObject> objects;
    for (int i = 0; i < 150; ++i) objects.push_back({"f" + std::to_string(i), i, 1});
    seedDataObjects(*grid, bin, "alice", objects, true);
    seedCollections(*grid, bin, "alice", numberedNames("c", 20));
    // Each small collection holds three objects but four replicas, as "a" has two. Reports count
    // objects, rows further down count replicas.
    for (int i = 0; i < 20; ++i)
        seedDataObjects(*grid, bin + "/c" + std::to_string(i), "alice", {{"a", 1, 2}, {"b", 1, 1}, {"c", 1, 1}});
    seedCollections(*grid, bin, "alice", {"deep"});
    seedCollections(*grid, bin + "/deep", "alice", {"inner"});
    // The first 120 entries are used again, so deep holds f0 to f119 under names that also exist
    // in the collection above it.
    objects.resize(120);
    seedDataObjects(*grid, bin + "/deep", "alice", objects);
    seedDataObjects(*grid, bin + "/deep/inner", "alice", {{"x1"}, {"x2"}, {"x3"}, {"x4"}, {"x5"}});
    ASSERT_EQ(modifyMetadata(conn.get(), "add", "-c", bin, "project", "tidy", ""), 0);
    ASSERT_EQ(modifyMetadata(conn.get(), "add", "-c", bin + "/deep", "depth", "2", "m"), 0);
    // Gives bob a permission that is expected to lose its effect once the collection is in the
    // trash.
    ASSERT_EQ(modifyAccess(conn.get(), "read", "bob", bin, false), 0);
    std::error_code ec;
    // Taken before the move, because a move to the trash changes the catalogue and must leave the
    // number of vault files as it is.
    const size_t files = std::distance(std::filesystem::directory_iterator(grid->root + "/vault", ec), {});

    std::vector<CollOprStat> reports;
    EXPECT_EQ(removeCollection(conn.get(), bin, false, true, &reports), 0);
    // Three is the least that the spacing allows: with steps of at most 100, two reports reach
    // 200, which leaves 158 of 358. The exact number is left open.
    EXPECT_GE(reports.size(), 3u);
    // 1 top, 150 objects, 20 small collections with 60 objects, deep with 120, and inner with 5: 1
    // + 150 + 20 + 60 + 1 + 120 + 1 + 5 = 358.
    expectSteadyReports(reports, 358);

    const std::string trashed = grid->trash("alice") + "/bin";
    EXPECT_FALSE(exists(bin));
    // One object from each level is looked up, the last of its list where the list is long, so a
    // move that stopped early would show.
    EXPECT_TRUE(exists(trashed + "/f149"));
    EXPECT_TRUE(exists(trashed + "/c7/a"));
    EXPECT_TRUE(exists(trashed + "/deep/f119"));
    EXPECT_TRUE(exists(trashed + "/deep/inner/x5"));
    auto data = runQuery(conn.get(), {.selects = {501, 403, 404}, .conditions = {{501, "like '" + trashed + "%'"}}});
    // 355 rows for 335 objects: the twenty objects named "a" have two replicas and give two rows
    // each.
    EXPECT_EQ(data.rows.size(), 150u + 20 * 4 + 120 + 5);
    EXPECT_EQ(runQuery(conn.get(), {.selects = {403}, .conditions = {{501, "like '" + bin + "%'"}}}).status,
              CAT_NO_ROWS_FOUND);
    // Every collection below hangs on a parent that exists.
    auto colls = runQuery(conn.get(), {.selects = {501, 502}, .conditions = {{501, "like '" + trashed + "/%'"}}});
    // The 20 small collections, deep and inner. The "/%" in the pattern leaves out the top one.
    EXPECT_EQ(colls.rows.size(), 22u);
    // The top collection is put in by hand: it is a parent of others but not among the rows.
    std::set<std::string> names = {trashed};
    for (const auto& row : colls.rows) names.insert(row[0]);
    for (const auto& row : colls.rows) EXPECT_TRUE(names.count(row[1])) << row[0];
    // Metadata and permissions travel with the collections; vault files stay.
    // Only the owner of a trash holds permissions in it: bob's read is kept
    // for a restore but no longer applies.
    auto meta = runQuery(conn.get(), {.selects = {610, 611}, .conditions = {{501, "='" + trashed + "'"}}});
    EXPECT_EQ(meta.rows, (std::vector<std::vector<std::string>>{{"project", "tidy"}}));
    meta = runQuery(conn.get(), {.selects = {610, 612}, .conditions = {{501, "='" + trashed + "/deep'"}}});
    EXPECT_EQ(meta.rows, (std::vector<std::vector<std::string>>{{"depth", "m"}}));
    Query permissions;
    permissions.selects = {1300, 711};
    permissions.conditions = {{501, "='" + trashed + "'"}};
    // Two entries remain, bob's kept one among them, although the stat below shows that his no
    // longer lets him in.
    EXPECT_EQ(runQuery(conn.get(), permissions).rows.size(), 2u);
    Conn bob = connectAs(*grid, "bob", "bob-pw");
    EXPECT_EQ(statPath(bob.get(), trashed), USER_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(grid->root + "/vault", ec), {}), files);
}
NIMBO_GCC12_FALSE_RESTRICT_END

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
TEST_F(NamespaceTest, TrashMoveCutShortKeepsEveryObjectOnce) {
    const std::string cut = home + "/cut";
    ASSERT_EQ(makeCollection(conn.get(), cut), 0);
    std::vector<SeedObject> objects;
    for (int i = 0; i < 150; ++i) objects.push_back({"f" + std::to_string(i)});
    seedDataObjects(*grid, cut, "alice", objects);
    seedCollections(*grid, cut, "alice", {"deep"});
    objects.resize(120);
    seedDataObjects(*grid, cut + "/deep", "alice", objects);

    // The client leaves at the first progress reply instead of answering it.
    Conn leaving = connectAs(*grid, "alice", "alice-pw");
    CollInpNew in{};
    std::snprintf(in.collName, sizeof in.collName, "%s", cut.c_str());
    addKeyVal(&in.condInput, "recursiveOpr", "");
    CollOprStat* stat = nullptr;
    // This status means that a progress record came and the server is waiting for an answer before
    // it goes on. The test never sends one.
    EXPECT_EQ(apiRmColl(leaving.get(), &in, &stat), SYS_SVR_TO_CLI_COLL_STAT);
    freeRecord(stat);
    ::shutdown(leaving->sock, SHUT_RDWR);
    // The socket was shut in both directions first, so releasing the connection cannot send the
    // server anything more.
    leaving.reset();

    // One page is one look at the catalogue: each object is at its old or
    // its new place, never at both or neither.
    const std::string trash = grid->trash("alice");
    // Three alternatives for one column: the old top, whatever is below it, and the new place in
    // the trash. The "/" before the first % keeps out neighbours whose names merely start the
    // same.
    const std::string both = " = '" + cut + "' || like '" + cut + "/%' || like '" + trash + "/cut%' ";
    auto objectsNow = [&]() {
        // The limit is far above the 270 rows expected, so that the answer fits on one page.
        return runQuery(conn.get(), {.selects = {501, 403}, .conditions = {{501, both}}, .maxRows = 5000});
    };
    QueryResult during = objectsNow();
    // With more than one page, objects could move between two looks and be counted twice or
    // missed.
    EXPECT_EQ(during.pages, 1);
    // 150 objects in the top collection and 120 in deep, one replica each, wherever the
    // interrupted move has left them.
    EXPECT_EQ(during.rows.size(), 270u);
    // The removal asked again finishes the move.
    EXPECT_EQ(removeCollection(conn.get(), cut, false, true), 0);
    EXPECT_FALSE(exists(cut));
    EXPECT_EQ(objectsNow().rows.size(), 270u);
    clearKeyVal(&in.condInput);
}
NIMBO_GCC12_FALSE_RESTRICT_END

TEST_F(NamespaceTest, AdministratorEmptiesEveryTrash) {
    ASSERT_EQ(makeCollection(conn.get(), home + "/junk"), 0);
    ASSERT_EQ(removeCollection(conn.get(), home + "/junk", false, true), 0);
    Conn bob = connectAs(*grid, "bob", "bob-pw");
    ASSERT_EQ(makeCollection(bob.get(), grid->home("bob") + "/junk"), 0);
    ASSERT_EQ(removeCollection(bob.get(), grid->home("bob") + "/junk", false, true), 0);
    // Each user sees only their own trash.
    auto seen = runQuery(bob.get(), {.selects = {501}, .conditions = {{502, "='/" + grid->zone + "/trash/home'"}}});
    EXPECT_EQ(column(seen, 0), (std::vector<std::string>{grid->trash("bob")}));

    Conn admin = connectAs(*grid, grid->adminUser, grid->adminPassword);
    CollInpNew in{};
    std::snprintf(in.collName, sizeof in.collName, "/%s/trash/home", grid->zone.c_str());
    // The values are empty; it is the presence of a key that asks for permanent, recursive and
    // administrator removal.
    for (const char* key : {"forceFlag", "recursiveOpr", "nimboAdminRmTrash"}) addKeyVal(&in.condInput, key, "");
    CollOprStat* stat = nullptr;
    int status = apiRmColl(admin.get(), &in, &stat);
    // The first reply may be a progress record instead of the end, so the replies are read on
    // until the final status.
    status = readCollOprStat(admin.get(), stat, 0, status);
    clearKeyVal(&in.condInput);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(exists(grid->trash("alice")));
    // Bob's trash is looked at through his own connection, because alice cannot see it and would
    // get "absent" either way.
    EXPECT_EQ(statPath(bob.get(), grid->trash("bob")), 0);
    EXPECT_FALSE(exists(grid->trash("alice") + "/junk"));
    EXPECT_EQ(statPath(bob.get(), grid->trash("bob") + "/junk"), USER_FILE_DOES_NOT_EXIST);
    // Without administrator rights the whole trash area is out of reach.
    std::snprintf(in.collName, sizeof in.collName, "/%s/trash/home", grid->zone.c_str());
    // The keys were cleared above, so the same request is built again, now to be sent by alice.
    // Naming the administrator key does not give her the right.
    for (const char* key : {"forceFlag", "recursiveOpr", "nimboAdminRmTrash"}) addKeyVal(&in.condInput, key, "");
    stat = nullptr;
    EXPECT_EQ(apiRmColl(conn.get(), &in, &stat), CAT_NO_ACCESS_PERMISSION);
    freeRecord(stat);
    clearKeyVal(&in.condInput);
}

// Without force the object goes to the trash, which needs room for a longer path; with it the
// object is removed for good.
int removeObject(ClientConn* conn, const std::string& path, bool force) {
    DataObjInp in{};
    std::snprintf(in.objPath, sizeof in.objPath, "%s", path.c_str());
    if (force) addKeyVal(&in.condInput, "forceFlag", "");
    int status = apiDataObjUnlink(conn, &in);
    clearKeyVal(&in.condInput);
    return status;
}

TEST_F(NamespaceTest, NoRenameOrRemovalMakesAPathLongerThanARequestNames) {
    // 1087 bytes is the longest path a request can carry; leaf is 1084 long,
    // and its place in the trash ("/trash" more) 1090.
    const std::string top = home + "/long";
    // The fill makes deep exactly 1000 bytes long, whatever the length of home: top, one "/" and
    // the rest in "d".
    const std::string deep = top + "/" + std::string(1000 - top.size() - 1, 'd');
    // 1000 bytes, a "/" and 83 times "f" make 1084, which leaves room for 3 more bytes.
    const std::string leaf = deep + "/" + std::string(1084 - deep.size() - 1, 'f');
    ASSERT_EQ(makeCollection(conn.get(), top), 0);
    ASSERT_EQ(makeCollection(conn.get(), deep), 0);
    seedDataObjects(*grid, deep, "alice", {{leafName(leaf), 1}});
    ASSERT_EQ(leaf.size(), 1084u);
    struct Case {
        const char* what;
        std::function<int()> run;
        int expected;
    };
    // Adding "four" gives 1088 bytes, one too many; adding "3by" gives 1087, which just fits. The
    // length that counts is that of the deepest object, not of the collection being renamed. The
    // last entry puts the old name back for the removal at the end.
    const std::vector<Case> cases = {
        {"rename 4 bytes longer", [&] { return renamePath(conn.get(), top, top + "four", 12); }, USER_PATH_EXCEEDS_MAX},
        {"move 4 bytes deeper", [&] { return renamePath(conn.get(), top, home + "/made/long", 12); },
         USER_PATH_EXCEEDS_MAX},
        {"collection into the trash", [&] { return removeCollection(conn.get(), top, false, true); },
         USER_PATH_EXCEEDS_MAX},
        {"object into the trash", [&] { return removeObject(conn.get(), leaf, false); }, USER_PATH_EXCEEDS_MAX},
        {"rename 3 bytes longer", [&] { return renamePath(conn.get(), top, top + "3by", 12); }, 0},
        {"and back", [&] { return renamePath(conn.get(), top + "3by", top, 12); }, 0},
    };
    // Made before the cases run, so that the move into it is refused for its length and not for a
    // missing parent.
    ASSERT_EQ(makeCollection(conn.get(), home + "/made"), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), c.expected) << c.what;
        // The connection may have no error stack, or an empty one; both count as nothing said.
        const std::string said = conn->errorStack && conn->errorStack->count ? conn->errorStack->rErrMsg[0]->msg : "";
        // The text must be there exactly when the request was refused, so a message left over from
        // an earlier refusal would fail the cases that succeed.
        EXPECT_EQ(said.find("longer than") != std::string::npos, c.expected != 0) << c.what << ": " << said;
        // After a refusal the object must still be at its old path: the length is judged for the
        // whole tree, with nothing half moved.
        EXPECT_TRUE(c.expected == 0 || exists(leaf)) << c.what;
    }
    // A permanent removal makes no longer path, so it works on the tree that the trash could not
    // take.
    EXPECT_EQ(removeCollection(conn.get(), top, true, true), 0);
}

TEST_F(NamespaceTest, RemovalNeedsWritePermission) {
    ASSERT_EQ(makeCollection(conn.get(), home + "/shared"), 0);
    // Read permission lets bob see the collection, so he is told that he lacks the right. For a
    // name that does not exist he is told that it is unknown.
    ASSERT_EQ(modifyAccess(conn.get(), "read", "bob", home + "/shared", false), 0);
    Conn bob = connectAs(*grid, "bob", "bob-pw");
    EXPECT_EQ(removeCollection(bob.get(), home + "/shared", true, true), CAT_NO_ACCESS_PERMISSION);
    EXPECT_EQ(removeCollection(bob.get(), home + "/nope", true, true), CAT_UNKNOWN_COLLECTION);
    EXPECT_TRUE(exists(home + "/shared"));
}

}  // namespace
