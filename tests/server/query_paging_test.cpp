// General query paging on one connection: cursors used in turn, changed page
// sizes, abandoned cursors and changes made between pages (through the
// listing's own connection and by others), against a real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "catalogue_seed.h"
#include "grid_client.h"

namespace {

// Pages through listings of data names against a real server and checks that each object arrives
// once, whatever happens between the pages. A Listing holds the request, the cursor number and the
// names gathered so far; each call of next sends one request and stores the continuation for the
// following one. The suite seeds two collections that the tests only read, and the test that
// renames objects makes its own. Row order is not checked: names are compared sorted or as sets.
constexpr int kObjects = 300;

class QueryPagingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        grid = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release();
        Conn alice = connectAs(*grid, "alice", "alice-pw");
        for (const char* name : {"first", "second"}) {
            const std::string coll = grid->home("alice") + "/" + name;
            ASSERT_EQ(makeCollection(alice.get(), coll), 0);
            std::vector<SeedObject> objects;
            // Names begin with the name of their collection, so a row delivered to the wrong
            // cursor shows up in the comparison.
            for (int i = 0; i < kObjects; ++i) objects.push_back({std::string(name) + "-" + std::to_string(i), i, 1});
            seedDataObjects(*grid, coll, "alice", objects);
        }
    }
    static void TearDownTestSuite() { delete grid; }

    static std::string coll(const char* name) { return grid->home("alice") + "/" + name; }
    static std::vector<std::string> expectedNames(const char* name) {
        std::vector<std::string> names;
        for (int i = 0; i < kObjects; ++i) names.push_back(std::string(name) + "-" + std::to_string(i));
        // The order is that of text, not of numbers: "first-10" comes before "first-2". Both sides
        // of the comparison are sorted in this way.
        std::sort(names.begin(), names.end());
        return names;
    }

    static TestGrid* grid;
};
TestGrid* QueryPagingTest::grid = nullptr;

// One listing of data names, paged by hand.
struct Listing {
    GenQueryInp in{};
    std::vector<std::string> names;
    // Also set when a request fails, so a loop on it ends after an error.
    bool done = false;

    Listing(const std::string& collection, int maxRows) {
        in.maxRows = maxRows;
        addInxIval(&in.selectInp, 403, 1);
        const std::string cond = "='" + collection + "'";
        addInxVal(&in.sqlCondInp, 501, cond.c_str());
    }
    // Frees the client's lists and sends nothing to the server. Letting a Listing go halfway is
    // thus how a test abandons a cursor.
    ~Listing() {
        clearInxIval(&in.selectInp);
        clearInxVal(&in.sqlCondInp);
    }
    // Reads one page; the number of rows, or the failing status.
    int next(ClientConn* conn) {
        GenQueryOut* out = nullptr;
        int status = rcGenQuery(conn, &in, &out);
        if (status < 0) {
            freeRecord(out);
            done = true;
            return status;
        }
        // A column arrives as one buffer of slots of equal width, reslen bytes each, so row 3 of a
        // column 20 wide starts at byte 60. The names are copied here because freeRecord releases
        // the buffer below.
        for (int r = 0; r < out->rowCnt; ++r) names.push_back(out->sqlResult[0].value + r * out->sqlResult[0].reslen);
        const int rows = out->rowCnt;
        // The number goes into the next request and makes it continue this cursor; zero or less
        // means that no rows are left.
        in.continueInx = out->continueInx;
        done = in.continueInx <= 0;
        freeRecord(out);
        return rows;
    }
    std::vector<std::string> sortedNames() const {
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
};

TEST_F(QueryPagingTest, CursorsUsedInTurnEachDeliverTheirOwnRows) {
    Conn conn = connectAs(*grid, "alice", "alice-pw");
    // The sizes differ so that the cursors end at different times: 300 rows take five pages of 70
    // but three of 110. The first listing goes on alone after the second has finished.
    Listing a(coll("first"), 70), b(coll("second"), 110);
    while (!a.done || !b.done) {
        if (!a.done) {
            // Also guards the loop: a page without rows that still reported a continuation would
            // otherwise keep it running for ever.
            ASSERT_GT(a.next(conn.get()), 0);
        }
        if (!b.done) {
            ASSERT_GT(b.next(conn.get()), 0);
        }
    }
    EXPECT_EQ(a.sortedNames(), expectedNames("first"));
    EXPECT_EQ(b.sortedNames(), expectedNames("second"));
}

TEST_F(QueryPagingTest, AContinuationMayAskForAnotherPageSize) {
    Conn conn = connectAs(*grid, "alice", "alice-pw");
    Listing l(coll("first"), 100);
    struct Step {
        int maxRows;
        int rows;
    };
    // The first three pages take 100 + 30 + 150 = 280 rows, so the last one asks for 100 and gets
    // the remaining 20. A page prepared ahead at the former size would show as a wrong count.
    for (const Step s : {Step{100, 100}, Step{30, 30}, Step{150, 150}, Step{100, 20}}) {
        l.in.maxRows = s.maxRows;
        EXPECT_EQ(l.next(conn.get()), s.rows) << s.maxRows;
    }
    EXPECT_TRUE(l.done);
    EXPECT_EQ(l.sortedNames(), expectedNames("first"));
}

TEST_F(QueryPagingTest, AnAbandonedCursorLeavesLaterListingsWhole) {
    Conn conn = connectAs(*grid, "alice", "alice-pw");
    for (int round = 0; round < 3; ++round) {
        // Each round leaves a cursor with 250 unread rows behind on the connection that the later
        // listings use.
        Listing abandoned(coll("second"), 50);
        ASSERT_EQ(abandoned.next(conn.get()), 50);
    }
    Listing closed(coll("second"), 50);
    ASSERT_EQ(closed.next(conn.get()), 50);
    closed.in.maxRows = 0;  // no more rows wanted: the cursor closes
    // The close is answered with an error status, which next hands back before it looks at any
    // rows.
    EXPECT_EQ(closed.next(conn.get()), CAT_NO_ROWS_FOUND);

    Listing whole(coll("second"), 50);
    while (!whole.done) ASSERT_GT(whole.next(conn.get()), 0);
    EXPECT_EQ(whole.sortedNames(), expectedNames("second"));
}

TEST_F(QueryPagingTest, ChangesBetweenPagesShowOnLaterPages) {
    Conn conn = connectAs(*grid, "alice", "alice-pw");
    struct Case {
        const char* name;
        std::function<void(const std::string& dir, const std::string& name, const std::string& newName)> rename;
    };
    // The first way goes through the server on the listing's own connection. The second writes
    // straight to the catalogue, so the server gets no request that could tell it of the change.
    const Case cases[] = {
        {"through the listing's connection",
         [&](const std::string& dir, const std::string& name, const std::string& newName) {
             ASSERT_EQ(renamePath(conn.get(), dir + "/" + name, dir + "/" + newName, 11), 0);
         }},
        {"in the catalogue by another connection",
         [&](const std::string&, const std::string& name, const std::string& newName) {
             Db db(grid->catalogue);
             // The data name alone is enough to find the row, because the names carry the number
             // of the case's collection, as in "changed-1-7".
             db.prepare("UPDATE data_objects SET data_name = ? WHERE data_name = ?").bindAll(newName, name).run();
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = grid->home("alice") + "/changed-" + std::to_string(round++);
        ASSERT_EQ(makeCollection(conn.get(), dir), 0);
        std::vector<SeedObject> objects;
        for (int i = 0; i < kObjects; ++i)
            objects.push_back({dir.substr(dir.rfind('/') + 1) + "-" + std::to_string(i), 1, 1});
        seedDataObjects(*grid, dir, "alice", objects);

        Listing l(dir, 100);
        ASSERT_EQ(l.next(conn.get()), 100);
        // The next objects to be listed change while the server may be
        // working on the next page.
        std::set<std::string> listed(l.names.begin(), l.names.end());
        int renamed = 0;
        // Takes the first two objects that the first page did not deliver; renaming one already
        // listed would prove nothing about later pages.
        for (int i = 0; i < kObjects && renamed < 2; ++i) {
            const std::string& name = objects[static_cast<size_t>(i)].name;
            if (listed.count(name)) continue;
            c.rename(dir, name, "renamed-" + name);
            ++renamed;
        }
        while (!l.done) ASSERT_GT(l.next(conn.get()), 0);

        std::set<std::string> seen(l.names.begin(), l.names.end());
        EXPECT_EQ(seen.size(), l.names.size()) << "no row twice";
        // Together with the check above this shows that the renamed objects were neither lost nor
        // listed under both names.
        EXPECT_EQ(l.names.size(), static_cast<size_t>(kObjects));
        // A page read before the renames and delivered after them would still hold 300 distinct
        // names, but with the old ones among them; this count is what reveals it.
        EXPECT_EQ(
            std::count_if(seen.begin(), seen.end(), [](const std::string& n) { return n.rfind("renamed-", 0) == 0; }),
            2);
    }
}

}  // namespace
