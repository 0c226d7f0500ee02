/*
 * Checks listings, object kinds and searches in two ways. One group of tests reads a small tree in
 * alice's home on a live grid, built once for the suite and shared, so a test that adds objects
 * must not change what the others find. The other group talks to a scripted peer: any replies are
 * queued before the peer starts, the client makes its calls and closes the connection, the peer is
 * joined, and only then are the recorded requests read.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "service_grid.h"
#include "services/browse.h"
#include "services/manage.h"
#include "services/transfer.h"
#include "services/user_meta.h"

namespace {

using namespace svctest;

// The tree holds photos with three files and an empty 2024, and beside it photo-archive with one
// file. Counts and hit lists in the tests rest on it: a further .jpg below home would break the
// search that starts there.
class BrowseTest : public AliceSuite {
protected:
    static void SetUpTestSuite() {
        // This function hides the base one, so the grid has to be started by name before the
        // login. The setup opens and closes a connection of its own, as no test has begun.
        GridSuite::SetUpTestSuite();
        ClientConn* setupConn = login(*grid, "alice", ALICE_PW);
        ASSERT_NE(setupConn, nullptr);
        LocalDir local;
        const std::string home = grid->home("alice");
        ASSERT_EQ(nimboWinCreateCollection(setupConn, home + "/photos"), 0);
        ASSERT_EQ(nimboWinCreateCollection(setupConn, home + "/photos/2024"), 0);
        ASSERT_EQ(nimboWinCreateCollection(setupConn, home + "/photo-archive"), 0);
        for (const char* name : {"beach.jpg", "city.jpg", "notes.txt"}) {
            nimboWinDataobj obj;
            ASSERT_EQ(nimboWinUploadFile(setupConn, "", home + "/photos", local.file(name, 1500), false, obj), 0);
        }
        nimboWinDataobj obj;
        ASSERT_EQ(nimboWinUploadFile(setupConn, "", home + "/photo-archive", local.file("old.jpg", 10), false, obj), 0);
        // beach.jpg gets a second replica, so photos lists four rows for its three files.
        ASSERT_EQ(nimboWinReplicate(setupConn, {home + "/photos/beach.jpg"}, "demoResc2"), 0);
        ASSERT_EQ(
            nimboWinAddUserMetadata(setupConn, home + "/photos/beach.jpg", META_KIND_DATAOBJ, "place", "seaside", ""),
            0);
        ASSERT_EQ(nimboWinAddUserMetadata(setupConn, home + "/photos/beach.jpg", META_KIND_DATAOBJ, "year", "2024", ""),
                  0);
        ASSERT_EQ(nimboWinAddUserMetadata(setupConn, home + "/photos/city.jpg", META_KIND_DATAOBJ, "place", "town", ""),
                  0);
        closeConnection(setupConn);
    }
    void SetUp() override {
        // A fatal failure in the base SetUp returns only from that function; the wrapper ends this
        // one too.
        ASSERT_NO_FATAL_FAILURE(AliceSuite::SetUp());
        home = grid->home("alice");
    }

    std::string home;
};

std::vector<std::string> pathsOf(const std::vector<nimboWinCollection>& colls) {
    std::vector<std::string> paths;
    for (const auto& c : colls) paths.push_back(c.fullPath);
    return paths;
}

TEST_F(BrowseTest, RootListsItsChildrenButNeverItself) {
    std::vector<nimboWinCollection> colls;
    ASSERT_EQ(nimboWinGetChildCollections(conn, "/", colls), 0);
    const auto paths = pathsOf(colls);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/"), 0);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/" + grid->zone), paths.end());
    // For a direct child of the root the path is just a slash and the name; a deeper collection in
    // the list would fail here.
    for (const auto& c : colls) EXPECT_EQ("/" + c.name, c.fullPath);
}

TEST_F(BrowseTest, SubCollectionsCarryNameOwnerAndPath) {
    std::vector<nimboWinCollection> colls;
    ASSERT_EQ(nimboWinGetChildCollections(conn, home + "/photos", colls), 0);
    ASSERT_EQ(colls.size(), 1u);
    EXPECT_EQ(colls[0].name, "2024");
    EXPECT_EQ(colls[0].fullPath, home + "/photos/2024");
    EXPECT_EQ(colls[0].owner, "alice");
    EXPECT_TRUE(colls[0].collType.empty());
}

TEST_F(BrowseTest, EmptyListingEmptiesTheArrayAndErrorsLeaveIt) {
    // Two blank entries go in, so an empty result that left the array alone would show.
    std::vector<nimboWinCollection> colls(2);
    ASSERT_EQ(nimboWinGetChildCollections(conn, home + "/photos/2024", colls), 0);
    EXPECT_TRUE(colls.empty());

    std::vector<nimboWinDataobj> objs(3);
    // The 5000 added characters make the call fail, and a failed call leaves the three entries in
    // place.
    EXPECT_LT(nimboWinGetChildDataobjs(conn, home + "/" + std::string(5000, 'x'), objs), 0) << "too long a path";
    EXPECT_EQ(objs.size(), 3u);
}

TEST_F(BrowseTest, TwoReplicasAppearTwice) {
    std::vector<nimboWinDataobj> objs;
    ASSERT_EQ(nimboWinGetChildDataobjs(conn, home + "/photos", objs), 0);
    std::vector<int> beachReplicas;
    std::vector<std::string> beachResources;
    for (const auto& o : objs) {
        EXPECT_EQ(o.parentColl, home + "/photos");
        EXPECT_EQ(o.owner, "alice");
        EXPECT_EQ(o.size, 1500);
        EXPECT_GT(o.replStatus, 0);
        EXPECT_EQ(o.modifyTime.size(), 19u) << o.modifyTime;
        if (o.name == "beach.jpg") {
            beachReplicas.push_back(o.replNum);
            beachResources.push_back(o.rescName);
        }
    }
    EXPECT_EQ(objs.size(), 4u);
    // No order of rows is assumed, so both lists are sorted before they are compared.
    std::sort(beachReplicas.begin(), beachReplicas.end());
    EXPECT_EQ(beachReplicas, (std::vector<int>{0, 1}));
    std::sort(beachResources.begin(), beachResources.end());
    EXPECT_EQ(beachResources, (std::vector<std::string>{"demoResc", "demoResc2"}));
}

TEST_F(BrowseTest, ObjectKinds) {
    const struct {
        std::string path;
        int kind;
    } cases[] = {
        {home + "/photos", NIMBO_WIN_COLLECTION},
        {home + "/photos/city.jpg", NIMBO_WIN_DATAOBJ},
        {home + "/nothing-here", 0},
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that 0 is written for a missing path, which is an answer and not
        // an error.
        int kind = -1;
        ASSERT_EQ(nimboWinGetObjType(conn, c.path, kind), 0) << c.path;
        EXPECT_EQ(kind, c.kind) << c.path;
    }
}

TEST_F(BrowseTest, SearchByName) {
    const struct {
        std::string coll;
        bool beginsWith;
        std::string op;
        std::string text;
        std::vector<std::string> hits;
    } cases[] = {
        {home + "/photos", false, "contains", "jpg", {"beach.jpg", "city.jpg"}},
        {home + "/photos", false, "CONTAINS", "each", {"beach.jpg"}},
        {home + "/photos", false, "=", "notes.txt", {"notes.txt"}},
        {home + "/photos", false, "like", "c%", {"city.jpg"}},
        {home + "/photos", true, "contains", ".jpg", {"beach.jpg", "city.jpg"}},
        {home, true, "contains", ".jpg", {"beach.jpg", "city.jpg", "old.jpg"}},
        {home + "/photo", true, "contains", ".jpg", {}},  // a sibling's name only begins the same way
        {home + "/photos", false, "contains", "none", {}},
    };
    for (const auto& c : cases) {
        // The stale entries must be gone afterwards, also when nothing is found.
        std::vector<std::string> colls{"stale"}, names{"stale"};
        int found = nimboWinSearchByName(conn, c.coll, c.beginsWith, c.op, c.text, colls, names);
        ASSERT_GE(found, 0) << c.op << " " << c.text;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.hits) << c.op << " " << c.text;
        EXPECT_EQ(found, static_cast<int>(c.hits.size()));
        EXPECT_EQ(colls.size(), names.size());
    }
}

TEST_F(BrowseTest, SearchRefusesOtherOperatorsAndQuotes) {
    std::vector<std::string> colls, names;
    // An operator made of query text is refused. Without the last argument that the next test
    // passes, so is a quote in the text, for = and like alike.
    EXPECT_EQ(nimboWinSearchByName(conn, home, true, "<> '' ||", "x", colls, names), USER_INPUT_OPTION_ERR);
    EXPECT_EQ(nimboWinSearchByName(conn, home, true, "=", "x' || 'a", colls, names), USER_INPUT_OPTION_ERR);
    EXPECT_EQ(nimboWinSearchByName(conn, home, true, "like", "it's%", colls, names), USER_INPUT_OPTION_ERR);
}

// With literal quotes a like pattern keeps its wildcards, and a quote in it,
// however placed, is only a character of the names searched for.
TEST_F(BrowseTest, LikePatternsWithQuotesMatchNamesAndNeverChangeTheQuery) {
    const std::string coll = home + "/quoted";
    ASSERT_EQ(nimboWinCreateCollection(conn, coll), 0);
    LocalDir local;
    for (const char* name : {"it's.txt", "o'neil_1.txt", "plain.txt"}) {
        nimboWinDataobj obj;
        ASSERT_EQ(nimboWinUploadFile(conn, "", coll, local.file(name, 3), false, obj), 0);
    }
    // In these patterns _ stands for one character, so _t's.txt finds it's.txt, and % for a run of
    // them. A doubled quote stays two characters, so it''s% finds nothing. The rows that imitate
    // the end of a condition have to be searched for as plain names.
    const struct {
        std::string pattern;
        std::vector<std::string> hits;
    } cases[] = {
        {"it's%", {"it's.txt"}},
        {"_t's.txt", {"it's.txt"}},
        {"%'%", {"it's.txt", "o'neil_1.txt"}},
        {"o'neil\\_1.txt", {}},  // no escape character: the backslash is a character
        {"it''s%", {}},
        {"'", {}},
        {"%' || like '%", {}},
        {"%' || = 'plain.txt", {}},
        {"x' or '1'='1", {}},
        {"%'; DELETE FROM data_objects; --", {}},
        {"%\\", {}},
        {"%\\' || like '%", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> colls, names;
        // The final true allows quotes. Each pattern must also run without an error, so a broken
        // query cannot pass as an empty result.
        const int found = nimboWinSearchByName(conn, coll, false, "like", c.pattern, colls, names, true);
        ASSERT_GE(found, 0) << c.pattern;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.hits) << c.pattern;
    }
    std::vector<nimboWinDataobj> all;
    ASSERT_EQ(nimboWinGetChildDataobjs(conn, coll, all), 0);
    EXPECT_EQ(all.size(), 3u) << "the catalogue keeps every object";
}

TEST_F(BrowseTest, SearchByMetadata) {
    std::vector<std::string> colls, names;
    // The text sea is found inside seaside; city.jpg also has a place, but its value is town.
    int found =
        nimboWinSearchByMetadata(conn, home + "/photos", false, {"="}, {"place"}, {"contains"}, {"sea"}, colls, names);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(names, (std::vector<std::string>{"beach.jpg"}));
    EXPECT_EQ(colls, (std::vector<std::string>{home + "/photos"}));

    // nimbo-server applies every row to the same attribute-value pair.
    found = nimboWinSearchByMetadata(conn, home, true, {"=", "like"}, {"place", "pl%"}, {"contains", "contains"},
                                     {"sea", "side"}, colls, names);
    // Both rows hold for the one pair place = seaside, which contains sea and side.
    EXPECT_EQ(found, 1);
    EXPECT_EQ(names, (std::vector<std::string>{"beach.jpg"}));
}

// What a metadata search sends: checked at the scripted peer.
class MetaSearchPeer : public ::testing::Test {
protected:
    using Lists = std::vector<std::string>;
    // The connection is closed before the join, so that the peer is not left waiting for a further
    // message from the client.
    int search(FakePeer& peer, const Lists& attrOps, const Lists& attrs, const Lists& valueOps, const Lists& values) {
        peer.start();
        ClientConn* conn = connectToPeer(peer);
        std::vector<std::string> colls, names;
        int status = nimboWinSearchByMetadata(conn, "/demoZone/home/alice", true, attrOps, attrs, valueOps, values,
                                              colls, names);
        closeConnection(conn);
        peer.join();
        return status;
    }
};

TEST_F(MetaSearchPeer, FourRowsAreSent) {
    FakePeer peer;
    peer.expectRequest().reply(FakeReply::status(CAT_NO_ROWS_FOUND));
    int status = search(peer, {"=", "contains", "like", "="}, {"a1", "a2", "a3", "a4"}, {"=", "=", "contains", "like"},
                        {"v1", "v2", "v3", "v%"});
    // The reply of no rows becomes 0 hits, not an error.
    EXPECT_EQ(status, 0);
    ASSERT_EQ(apiRequestCount(peer), 1);
    const FakeReceived request = peer.requests()[0];
    EXPECT_EQ(request.header.intInfo, 702);
    auto* query = static_cast<GenQueryInp*>(request.unpack("GenQueryInp_PI", PROT_NATIVE));
    ASSERT_NE(query, nullptr);
    std::vector<std::pair<int, std::string>> conditions;
    for (int i = 0; i < query->sqlCondInp.isLen; ++i)
        conditions.emplace_back(query->sqlCondInp.inx[i], query->sqlCondInp.svalue[i]);
    // Column 501 bounds the search to the collection and what lies below it. Then each row gives
    // one condition on 600 for the attribute and one on 601 for the value, in row order. The
    // operator contains with a2 is sent as like '%a2%', while like with a3 goes out without added
    // wildcards.
    const std::vector<std::pair<int, std::string>> expected = {
        {501, " = '/demoZone/home/alice' || like '/demoZone/home/alice/%' "},
        {600, "= 'a1'"},
        {601, "= 'v1'"},
        {600, "like '%a2%'"},
        {601, "= 'v2'"},
        {600, "like 'a3'"},
        {601, "like '%v3%'"},
        {600, "= 'a4'"},
        {601, "like 'v%'"},
    };
    EXPECT_EQ(conditions, expected);
    EXPECT_EQ(query->maxRows, 400);
    freeRecord(query);
}

TEST_F(MetaSearchPeer, UnusableListsSendNothing) {
    const Lists four = {"=", "=", "=", "="};
    const struct {
        const char* what;
        Lists attrOps, attrs, valueOps, values;
    } cases[] = {
        {"five rows",
         {"=", "=", "=", "=", "="},
         {"a", "b", "c", "d", "e"},
         {"=", "=", "=", "=", "="},
         {"1", "2", "3", "4", "5"}},
        {"no rows", {}, {}, {}, {}},
        {"unequal attributes", four, {"a", "b", "c"}, four, {"1", "2", "3", "4"}},
        {"unequal values", four, {"a", "b", "c", "d"}, four, {"1"}},
        {"unequal value operators", {"="}, {"a"}, {"=", "="}, {"1"}},
    };
    // Four rows is the most a search takes, so a fifth makes it fail. No reply is queued: the call
    // has to give up before it sends. Each case needs a new peer because search() starts and joins
    // the one it gets.
    for (const auto& c : cases) {
        FakePeer peer;
        EXPECT_EQ(search(peer, c.attrOps, c.attrs, c.valueOps, c.values), -1) << c.what;
        EXPECT_EQ(apiRequestCount(peer), 0) << c.what;
    }
}

}  // namespace

namespace {

using namespace svctest;

TEST(BrowsePeer, MissingReplyColumnsGiveUnmatchedKeyAndKeepTheArray) {
    FakePeer peer;
    // The page has only column 501, while both listings need more. It answers two requests, one
    // for each call.
    ReplyPage page({{501, {"/demoZone/home/alice/x"}}});
    peer.expectRequest().reply(page.reply());
    peer.expectRequest().reply(page.reply());
    peer.start();
    ClientConn* conn = connectToPeer(peer);
    ASSERT_NE(conn, nullptr);
    std::vector<nimboWinCollection> colls(1);
    EXPECT_EQ(nimboWinGetChildCollections(conn, "/demoZone/home/alice", colls), UNMATCHED_KEY_OR_INDEX);
    EXPECT_EQ(colls.size(), 1u);
    std::vector<nimboWinDataobj> objs(2);
    EXPECT_EQ(nimboWinGetChildDataobjs(conn, "/demoZone/home/alice", objs), UNMATCHED_KEY_OR_INDEX);
    EXPECT_EQ(objs.size(), 2u);
    closeConnection(conn);
    peer.join();
}

TEST(BrowsePeer, ListingPagesOnAndTrimsPaths) {
    FakePeer peer;
    auto collPage = [](std::vector<std::string> paths, int continueInx) {
        const size_t n = paths.size();
        const std::vector<std::string> blank(n, "");
        return ReplyPage({{501, paths},
                          {503, std::vector<std::string>(n, "alice")},
                          {508, blank},
                          {509, blank},
                          {510, blank},
                          {511, blank},
                          {512, blank}},
                         continueInx);
    };
    // The 1 announces a further page and the 0 below ends the listing. Of the four paths, the root
    // itself and the empty one are dropped, and the others lose the trailing slash and the blanks,
    // which leaves /demoZone and /otherZone.
    ReplyPage first = collPage({"/", "/demoZone/"}, 1);
    ReplyPage second = collPage({" /otherZone ", ""}, 0);
    peer.expectRequest().reply(first.reply()).expectRequest().reply(second.reply());
    peer.start();
    ClientConn* conn = connectToPeer(peer);
    ASSERT_NE(conn, nullptr);
    std::vector<nimboWinCollection> colls;
    ASSERT_EQ(nimboWinGetChildCollections(conn, "/", colls), 0);
    closeConnection(conn);
    peer.join();
    ASSERT_EQ(colls.size(), 2u);
    EXPECT_EQ(colls[0].fullPath, "/demoZone");
    EXPECT_EQ(colls[0].name, "demoZone");
    EXPECT_EQ(colls[1].fullPath, "/otherZone");
    ASSERT_EQ(apiRequestCount(peer), 2);
    auto* again = static_cast<GenQueryInp*>(peer.requests()[1].unpack("GenQueryInp_PI", PROT_NATIVE));
    // The second request has to hand back the index the first page gave.
    EXPECT_EQ(again->continueInx, 1);
    freeRecord(again);
}

}  // namespace
