/*
 * Checks the operations that delete, rename, move, copy and replicate grid objects, from two
 * sides. The first tests run them against a scripted peer and unpack the requests it recorded,
 * which pins down keywords, order and number of requests. The later tests run them against a real
 * server, build a collection per test and then list or probe paths to see what the operation left
 * behind. Those rely on the browse and upload services to set up and to look, so a fault there can
 * fail a test here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/keywords.h"
#include "service_grid.h"
#include "services/browse.h"
#include "services/manage.h"
#include "services/transfer.h"

namespace {

using namespace svctest;

// ---- what the services send, at the scripted peer ---------------------------

TEST(ManagePeer, CollectionDeleteKeywords) {
    // The recursive keyword follows the recursive argument alone. The force keyword is sent when
    // the delete is permanent or the path lies in the trash, whatever the letter case of "trash".
    // Both keywords carry an empty value; their presence is what counts.
    const struct {
        const char* path;
        bool permanent;
        bool recursive;
        std::map<std::string, std::string> keywords;
    } cases[] = {
        {"/demoZone/home/alice/old", false, true, {{RECURSIVE_OPR_KW, ""}}},
        {"/demoZone/home/alice/old", true, true, {{RECURSIVE_OPR_KW, ""}, {FORCE_FLAG_KW, ""}}},
        {"/demoZone/home/alice/old", true, false, {{FORCE_FLAG_KW, ""}}},
        // Under the trash a delete is always permanent.
        {"/demoZone/trash/home/alice/old", false, true, {{RECURSIVE_OPR_KW, ""}, {FORCE_FLAG_KW, ""}}},
        {"/demoZone/TRASH/x", false, false, {{FORCE_FLAG_KW, ""}}},
    };
    for (const auto& c : cases) {
        FakePeer peer;
        // The answer is scripted before the peer starts. A single status 0 is enough because the
        // delete must take exactly one request.
        peer.expectRequest().reply(FakeReply::status(0));
        peer.start();
        ClientConn* conn = connectToPeer(peer);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(nimboWinDeleteCollection(conn, c.path, c.permanent, c.recursive), 0);
        // Closing the connection and joining the peer come before the requests are read, so that
        // the record is complete and no longer changing.
        closeConnection(conn);
        peer.join();
        ASSERT_EQ(apiRequestCount(peer), 1) << c.path;
        const FakeReceived request = peer.requests()[0];
        EXPECT_EQ(request.header.intInfo, 679);
        auto* collInp = static_cast<CollInpNew*>(request.unpack("CollInpNew_PI", PROT_NATIVE));
        ASSERT_NE(collInp, nullptr);
        EXPECT_STREQ(collInp->collName, c.path);
        EXPECT_EQ(keyWordsOf(collInp->condInput), c.keywords) << c.path << " permanent " << c.permanent;
        // unpack hands back a record that the caller has to free.
        freeRecord(collInp);
    }
}

// Answers object status requests (the target collection is a collection,
// every other path a data object) and renames, recording the renames.
void serveMoves(FakeSession& session, const std::string& targetColl) {
    FakeReceived request;
    // The loop ends when no further message can be read, as after the client closes its
    // connection.
    while (session.readMessage(&request)) {
        // Messages of other types get no answer, and only API requests are served.
        if (std::string(request.header.type) != "KOLT_API_REQ") continue;
        if (request.header.intInfo == 633) {
            auto* inp = static_cast<DataObjInp*>(request.unpack("DataObjInp_PI", PROT_NATIVE));
            KoltObjStat stat{};
            // Type 2 stands for a collection and 1 for a data object, the same values the model
            // classes use. The type is also sent as the status of the reply. The path is compared
            // before the request record is freed.
            stat.objType = targetColl == inp->objPath ? 2 : 1;
            stat.objSize = 1;
            std::strcpy(stat.ownerName, "alice");
            freeRecord(inp);
            session.send(FakeReply::status(stat.objType).record(&stat, "KoltObjStat_PI", PROT_NATIVE));
        } else {
            session.send(FakeReply::status(0));
        }
    }
}

TEST(ManagePeer, ThreePastedPathsTravelInListOrder) {
    const std::string target = "/demoZone/home/alice/target";
    // The order c, a, b is deliberately unsorted, so a paste that sorted its sources would fail
    // the comparison.
    const std::vector<std::string> sources = {"/demoZone/home/alice/c", "/demoZone/home/alice/a",
                                              "/demoZone/home/alice/b"};
    FakePeer peer;
    peer.run([&](FakeSession& s) { serveMoves(s, target); });
    peer.start();
    ClientConn* conn = connectToPeer(peer);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(nimboWinPasteMove(conn, target, sources), 0);
    closeConnection(conn);
    peer.join();

    std::vector<std::pair<std::string, std::string>> renames;
    for (const FakeReceived& r : peer.requests()) {
        // The peer also recorded the status requests, so only the renames, number 627, are kept.
        // Each destination is the target plus the last name of the source: ".../c" becomes
        // ".../target/c".
        if (r.header.intInfo != 627) continue;
        auto* inp = static_cast<DataObjCopyInp*>(r.unpack("DataObjCopyInp_PI", PROT_NATIVE));
        renames.emplace_back(inp->src.objPath, inp->dest.objPath);
        freeRecord(inp);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {sources[0], target + "/c"}, {sources[1], target + "/a"}, {sources[2], target + "/b"}};
    EXPECT_EQ(renames, expected);
}

// A collection rename must not ask for the object's status first: the peer has one answer ready,
// and the count of requests is checked. Source and destination carry the same operation type.
TEST(ManagePeer, CollectionRenameIsOneRequest) {
    FakePeer peer;
    peer.expectRequest().reply(FakeReply::status(0));
    peer.start();
    ClientConn* conn = connectToPeer(peer);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(nimboWinRenameCollection(conn, "/demoZone/home/alice/a", "/demoZone/home/alice/b"), 0);
    closeConnection(conn);
    peer.join();
    ASSERT_EQ(apiRequestCount(peer), 1);
    const FakeReceived request = peer.requests()[0];
    EXPECT_EQ(request.header.intInfo, 627);
    auto* inp = static_cast<DataObjCopyInp*>(request.unpack("DataObjCopyInp_PI", PROT_NATIVE));
    EXPECT_STREQ(inp->src.objPath, "/demoZone/home/alice/a");
    EXPECT_STREQ(inp->dest.objPath, "/demoZone/home/alice/b");
    EXPECT_EQ(inp->src.oprType, 12);
    EXPECT_EQ(inp->dest.oprType, 12);
    freeRecord(inp);
}

// ---- against a real server ---------------------------------------------------

class ManageTest : public AliceSuite {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function. Without the macro the
        // next lines would go on to use a grid that may not exist.
        ASSERT_NO_FATAL_FAILURE(AliceSuite::SetUp());
        home = grid->home("alice");
        trash = grid->trash("alice");
    }
    // A fresh collection named after the running test, holding the files.
    std::string makeColl(const std::vector<std::string>& files) {
        std::string coll = home + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The ASSERT macros need a function returning void, so failures here are recorded with
        // EXPECT and the test goes on.
        EXPECT_EQ(nimboWinCreateCollection(conn, coll), 0);
        for (const std::string& name : files) {
            nimboWinDataobj obj;
            EXPECT_EQ(nimboWinUploadFile(conn, "", coll, local.file(name, 100), false, obj), 0) << name;
        }
        return coll;
    }
    // Collections get a trailing slash to tell them from data objects, and sorting removes any
    // dependence on listing order. A data object with several replicas would appear once for each
    // of them.
    std::vector<std::string> names(const std::string& coll) {
        std::vector<std::string> out;
        std::vector<nimboWinCollection> colls;
        std::vector<nimboWinDataobj> objs;
        EXPECT_EQ(nimboWinGetChildCollections(conn, coll, colls), 0);
        EXPECT_EQ(nimboWinGetChildDataobjs(conn, coll, objs), 0);
        for (const auto& c : colls) out.push_back(c.name + "/");
        for (const auto& o : objs) out.push_back(o.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    int kindOf(const std::string& path) {
        // Starts at -1 because 0 is a real answer, meaning that nothing exists at the path.
        int kind = -1;
        EXPECT_EQ(nimboWinGetObjType(conn, path, kind), 0);
        return kind;
    }

    LocalDir local;
    std::string home, trash;
};

TEST_F(ManageTest, DeleteIntoTrashThenForGoodFromTheTrash) {
    const std::string coll = makeColl({"x.txt", "y.txt"});
    // Replica number -1 addresses the data object as a whole, while a number from 0 up picks one
    // replica.
    ASSERT_EQ(nimboWinDeleteDataobj(conn, "x.txt", coll + "/x.txt", -1, false), 0);
    EXPECT_EQ(kindOf(coll + "/x.txt"), 0);
    const std::string trashed = trash + "/DeleteIntoTrashThenForGoodFromTheTrash/x.txt";
    EXPECT_EQ(kindOf(trashed), NIMBO_WIN_DATAOBJ);

    // The permanent flag is false again, yet the object is gone afterwards, since its path now
    // lies in the trash.
    ASSERT_EQ(nimboWinDeleteDataobj(conn, "x.txt", trashed, -1, false), 0);
    EXPECT_EQ(kindOf(trashed), 0);

    ASSERT_EQ(nimboWinDeleteDataobj(conn, "y.txt", coll + "/y.txt", -1, true), 0);
    EXPECT_EQ(kindOf(trash + "/DeleteIntoTrashThenForGoodFromTheTrash/y.txt"), 0) << "permanent skips the trash";
}

// The upload makes replica 0 and the replication replica 1. After replica 0 is deleted the other
// keeps its number and is not renumbered to 0.
TEST_F(ManageTest, DeleteOneReplica) {
    const std::string coll = makeColl({"r.txt"});
    ASSERT_EQ(nimboWinReplicate(conn, {coll + "/r.txt"}, "demoResc2"), 0);
    ASSERT_EQ(nimboWinDeleteDataobj(conn, "r.txt", coll + "/r.txt", 0, true), 0);
    std::vector<nimboWinDataobj> objs;
    ASSERT_EQ(nimboWinGetChildDataobjs(conn, coll, objs), 0);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0].replNum, 1);
    EXPECT_EQ(objs[0].rescName, "demoResc2");
}

// The collection moves into the trash as a whole under its own name, and a second delete there
// removes it for good.
TEST_F(ManageTest, DeleteCollectionRecursively) {
    const std::string coll = makeColl({"a", "b"});
    ASSERT_EQ(nimboWinDeleteCollection(conn, coll, false, true), 0);
    EXPECT_EQ(kindOf(coll), 0);
    EXPECT_EQ(kindOf(trash + "/DeleteCollectionRecursively"), NIMBO_WIN_COLLECTION);
    ASSERT_EQ(nimboWinDeleteCollection(conn, trash + "/DeleteCollectionRecursively", false, true), 0);
    EXPECT_EQ(kindOf(trash + "/DeleteCollectionRecursively"), 0);
}

TEST_F(ManageTest, RenameDataobjAndCollection) {
    const std::string coll = makeColl({"old.txt"});
    ASSERT_EQ(nimboWinRenameDataobj(conn, coll, "old.txt", "new.txt"), 0);
    EXPECT_EQ(names(coll), (std::vector<std::string>{"new.txt"}));
    ASSERT_EQ(nimboWinRenameCollection(conn, coll, coll + "-renamed"), 0);
    EXPECT_EQ(kindOf(coll + "-renamed/new.txt"), NIMBO_WIN_DATAOBJ);
}

// A rename names the exact new path: a name taken by a sibling collection
// or data object is refused, never a move into that collection.
TEST_F(ManageTest, RenameDataobjOntoATakenNameIsRefused) {
    const std::string coll = makeColl({"a.txt", "b.txt"});
    ASSERT_EQ(nimboWinCreateCollection(conn, coll + "/sub"), 0);
    EXPECT_LT(nimboWinRenameDataobj(conn, coll, "a.txt", "sub"), 0);
    EXPECT_LT(nimboWinRenameDataobj(conn, coll, "a.txt", "b.txt"), 0);
    // Both listings are needed: the first shows that no name changed, the second that "a.txt" did
    // not slip into "sub".
    EXPECT_EQ(names(coll), (std::vector<std::string>{"a.txt", "b.txt", "sub/"}));
    EXPECT_TRUE(names(coll + "/sub").empty());
}

TEST_F(ManageTest, PasteMoveAndCopy) {
    const std::string coll = makeColl({"one", "two", "three"});
    ASSERT_EQ(nimboWinCreateCollection(conn, coll + "/moved"), 0);
    ASSERT_EQ(nimboWinCreateCollection(conn, coll + "/copied"), 0);
    // Copying comes before moving because the later move takes "one" out of the collection.
    ASSERT_EQ(
        nimboWinPasteCopy(conn, "demoResc2", coll + "/copied", {coll + "/one", coll + "/two", coll + "/three"}, false),
        0);
    EXPECT_EQ(names(coll + "/copied"), (std::vector<std::string>{"one", "three", "two"}));
    std::vector<nimboWinDataobj> copies;
    ASSERT_EQ(nimboWinGetChildDataobjs(conn, coll + "/copied", copies), 0);
    for (const auto& o : copies) EXPECT_EQ(o.rescName, "demoResc2");
    EXPECT_LT(nimboWinPasteCopy(conn, "demoResc", coll + "/copied", {coll + "/one"}, false), 0)
        << "no overwrite without the flag";
    // The same copy that was just refused succeeds once the overwrite flag is set.
    EXPECT_EQ(nimboWinPasteCopy(conn, "demoResc", coll + "/copied", {coll + "/one"}, true), 0);

    // One list may mix data objects and collections; "copied" moves along with its contents.
    ASSERT_EQ(nimboWinPasteMove(conn, coll + "/moved", {coll + "/one", coll + "/copied"}), 0);
    EXPECT_EQ(names(coll + "/moved"), (std::vector<std::string>{"copied/", "one"}));
    EXPECT_EQ(names(coll), (std::vector<std::string>{"moved/", "three", "two"}));
}

TEST_F(ManageTest, ReplicateACollection) {
    const std::string coll = makeColl({"p", "q"});
    ASSERT_EQ(nimboWinReplicate(conn, {coll}, "demoResc2"), 0);
    std::vector<nimboWinDataobj> objs;
    ASSERT_EQ(nimboWinGetChildDataobjs(conn, coll, objs), 0);
    // The listing has an entry per replica: two files with two replicas each make 4.
    EXPECT_EQ(objs.size(), 4u);
    EXPECT_LT(nimboWinReplicate(conn, {coll + "/p"}, "noSuchResc"), 0);
}

}  // namespace
