// A collection whose owner lets another user write in it: what the grantee
// adds stays the owner's to see and remove, and a removal of the collection
// never swallows what the grantee adds while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "catalogue_seed.h"
#include "grid_client.h"

namespace {

// Lets bob write in a collection of alice's and checks what each of them can then see, change and
// remove. One grid serves the whole suite, while each test logs both users in afresh; what a test
// stores therefore outlives it, so each uses a collection name of its own and empties alice's
// trash at the end. The helpers take the connection to act on, which decides whose permissions
// apply. The second test drives the removal call by hand, message by message, to hold it halfway
// while bob tries to add things.
class SharedCollectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static member is a plain pointer, so it takes over the grid here and
        // TearDownTestSuite deletes it.
        grid = TestGrid::start({.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}}).release();
    }
    static void TearDownTestSuite() { delete grid; }
    void SetUp() override {
        alice = connectAs(*grid, "alice", "alice-pw");
        bob = connectAs(*grid, "bob", "bob-pw");
        ASSERT_TRUE(alice && bob);
    }
    // A collection of alice's that bob may write in.
    std::string sharedCollection(const std::string& name) {
        std::string coll = grid->home("alice") + "/" + name;
        EXPECT_EQ(makeCollection(alice.get(), coll), 0);
        EXPECT_EQ(modifyAccess(alice.get(), "write", "bob", coll, false), 0);
        return coll;
    }
    int put(ClientConn* conn, const std::string& path, const std::string& data = "bytes") {
        DataObjInp in{};
        std::snprintf(in.objPath, sizeof in.objPath, "%s", path.c_str());
        return putIncluded(conn, in, data);
    }
    std::vector<std::string> dataNames(ClientConn* conn, const std::string& coll) {
        // Gives bare names such as bobs.txt, of objects directly in coll only. Sorting makes the
        // comparison independent of the order of the rows.
        auto names = column(runQuery(conn, {.selects = {403}, .conditions = {{501, "='" + coll + "'"}}}), 0);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> childNames(ClientConn* conn, const std::string& coll) {
        // Gives full paths, unlike dataNames: coll + "/bobsub" and not bobsub.
        auto names = column(runQuery(conn, {.selects = {501}, .conditions = {{502, "='" + coll + "'"}}}), 0);
        std::sort(names.begin(), names.end());
        return names;
    }
    int emptyTrash(ClientConn* conn, const std::string& user) {
        return removeCollection(conn, grid->trash(user), true, true);
    }

    static TestGrid* grid;
    Conn alice, bob;
};
TestGrid* SharedCollectionTest::grid = nullptr;

TEST_F(SharedCollectionTest, TheOwnerSeesAndRemovesWhatAGranteePlants) {
    const std::string coll = sharedCollection("planted");
    ASSERT_EQ(put(bob.get(), coll + "/bobs.txt"), 0);
    ASSERT_EQ(makeCollection(bob.get(), coll + "/bobsub"), 0);
    ASSERT_EQ(put(bob.get(), coll + "/bobsub/deep.txt"), 0);
    ASSERT_EQ(put(bob.get(), grid->home("bob") + "/moved.txt"), 0);
    // The object was made in bob's home, so this checks that a move into the collection gives
    // alice her access just as a put there does; the tree below checks it for a collection with
    // content.
    ASSERT_EQ(renamePath(bob.get(), grid->home("bob") + "/moved.txt", coll + "/moved.txt", 11), 0);
    ASSERT_EQ(makeCollection(bob.get(), grid->home("bob") + "/tree"), 0);
    ASSERT_EQ(put(bob.get(), grid->home("bob") + "/tree/leaf.txt"), 0);
    ASSERT_EQ(renamePath(bob.get(), grid->home("bob") + "/tree", coll + "/tree", 12), 0);
    // The grantee cannot take the owner's permission away again.
    EXPECT_EQ(modifyAccess(bob.get(), "null", "alice", coll + "/bobs.txt", false), CAT_NO_ACCESS_PERMISSION);
    // Lowering the owner to read is refused like taking everything away, and on a collection as on
    // an object.
    EXPECT_EQ(modifyAccess(bob.get(), "read", "alice", coll + "/bobsub", false), CAT_NO_ACCESS_PERMISSION);

    EXPECT_EQ(dataNames(alice.get(), coll), (std::vector<std::string>{"bobs.txt", "moved.txt"}));
    EXPECT_EQ(childNames(alice.get(), coll), (std::vector<std::string>{coll + "/bobsub", coll + "/tree"}));
    EXPECT_EQ(dataNames(alice.get(), coll + "/bobsub"), (std::vector<std::string>{"deep.txt"}));
    EXPECT_EQ(dataNames(alice.get(), coll + "/tree"), (std::vector<std::string>{"leaf.txt"}));
    // Into her trash and out of it for good.
    EXPECT_EQ(removeCollection(alice.get(), coll, false, true), 0);
    EXPECT_EQ(statPath(alice.get(), coll), USER_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(emptyTrash(alice.get(), "alice"), 0);
    EXPECT_TRUE(childNames(alice.get(), grid->trash("alice")).empty());
}

TEST_F(SharedCollectionTest, NothingIsAddedToACollectionWhileItIsRemoved) {
    const std::string coll = sharedCollection("busy");
    ASSERT_EQ(makeCollection(alice.get(), coll + "/sub"), 0);
    ASSERT_EQ(modifyAccess(alice.get(), "write", "bob", coll + "/sub", false), 0);
    std::vector<SeedObject> objects;
    // Enough objects that the removal reports progress before it is done; with a few it could end
    // in one reply and leave no moment to step in.
    for (int i = 0; i < 250; ++i) objects.push_back({"f" + std::to_string(i)});
    seedDataObjects(*grid, coll, "alice", objects);
    ASSERT_EQ(put(bob.get(), grid->home("bob") + "/mine.txt"), 0);

    // alice's removal into her trash waits at its first progress reply.
    CollInpNew in{};
    std::snprintf(in.collName, sizeof in.collName, "%s", coll.c_str());
    addKeyVal(&in.condInput, "recursiveOpr", "");
    CollOprStat* stat = nullptr;
    int status = apiRmColl(alice.get(), &in, &stat);
    freeRecord(stat);
    clearKeyVal(&in.condInput);
    // The removal now waits for an answer on alice's connection, which can carry no other request
    // until the loop below has finished it. The additions therefore all go through bob's.
    ASSERT_EQ(status, SYS_SVR_TO_CLI_COLL_STAT);
    // Meanwhile bob is told that nothing can go into the collection.
    const std::vector<std::pair<const char*, std::function<int()>>> additions = {
        {"put", [&] { return put(bob.get(), coll + "/new.txt"); }},
        {"put below", [&] { return put(bob.get(), coll + "/sub/new.txt"); }},
        {"mkdir", [&] { return makeCollection(bob.get(), coll + "/newdir"); }},
        {"mv", [&] { return renamePath(bob.get(), grid->home("bob") + "/mine.txt", coll + "/mine.txt", 11); }},
    };
    for (const auto& [what, add] : additions) {
        EXPECT_EQ(add(), CAT_NO_ACCESS_PERMISSION) << what;
        // The stack can be null or empty; said is then empty and the check fails with a message
        // instead of reading past it.
        const RError* stack = bob->errorStack;
        const std::string said = stack && stack->count ? stack->rErrMsg[0]->msg : "";
        EXPECT_NE(said.find("is being removed"), std::string::npos) << what << ": " << said;
    }
    // alice answers and the removal goes on to its end.
    while (status == SYS_SVR_TO_CLI_COLL_STAT) {
        ASSERT_EQ(sendRawInt32(alice->sock, SYS_CLI_TO_SVR_COLL_STAT_REPLY), 0);
        status = branchReadAndProcApiReply(alice.get(), 679, reinterpret_cast<void**>(&stat), nullptr);
        freeRecord(stat);
        stat = nullptr;
    }
    EXPECT_EQ(status, 0);
    const std::string trashed = grid->trash("alice") + "/busy";
    // All 250 objects arrived and nothing of bob's came with them; the empty sub shows the same
    // for the put below.
    EXPECT_EQ(dataNames(alice.get(), trashed).size(), 250u);
    EXPECT_TRUE(dataNames(alice.get(), trashed + "/sub").empty());
    // The refused move must leave bob's object where it was.
    EXPECT_EQ(statPath(bob.get(), grid->home("bob") + "/mine.txt"), 0);
    // Once it is over the name is free again, and the trash empties.
    EXPECT_EQ(makeCollection(alice.get(), coll), 0);
    EXPECT_EQ(emptyTrash(alice.get(), "alice"), 0);
}

}  // namespace
