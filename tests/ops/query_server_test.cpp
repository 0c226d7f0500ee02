/*
 * Checks catalogue queries against a live server: paging through a long listing, an empty result,
 * and the ready-made zone and access queries. Setup creates 1100 sub-collections once, because
 * that is slow, and all tests share the grid and one logged-in connection. That works as long as
 * the tests only read; a test that adds or removes collections under "pages" would change the page
 * counts of the others.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/login.h"
#include "ops/paths.h"
#include "ops/query.h"
#include "ops/query_columns.h"
#include "support/server_fixture.h"

namespace {

class QueryServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release();
        RErrMsg err{};
        conn_ = openConnection(grid_->host.c_str(), grid_->port, "alice", grid_->zone.c_str(), 0, &err);
        ASSERT_NE(conn_, nullptr);
        ASSERT_EQ(loginWithPassword(conn_, "alice-pw"), 0);
        std::string parent = grid_->home("alice") + "/pages";
        ASSERT_EQ(mkColl(conn_, parent.c_str()), 0);
        // 1100 is two full pages of 500 and a partial one of 100, so the listing has to continue
        // twice and then stop on a short page.
        for (int i = 0; i < 1100; ++i) ASSERT_EQ(mkColl(conn_, (parent + "/p" + std::to_string(i)).c_str()), 0);
    }
    static void TearDownTestSuite() {
        // The connection is closed while its server still runs; the grid goes afterwards.
        closeConnection(conn_);
        delete grid_;
    }
    // Sub-collections of a collection, counting rows per page.
    static int listChildren(const std::string& parent, std::vector<int>* pageRows) {
        // maxRows sets the page size, and the callback records the real row count of every page it
        // receives.
        GenQueryInp inp{};
        inp.maxRows = 500;
        addQuerySelect(&inp.selectInp, COL_COLL_NAME, 1);
        int status = addQueryValueCondition(&inp, col::PARENT_COLL_NAME, COND_EQUAL, parent.c_str());
        if (status >= 0) {
            // The callback runs once per page and returns -1 at the first row that does not lie
            // below the parent. columns[0] is the only selected column. rfind with position 0
            // tests for a prefix without searching the rest of the string.
            status = pageQuery(conn_, &inp, [&](const GenQueryOut& page, SqlResult* const* columns) {
                pageRows->push_back(page.rowCnt);
                for (int r = 0; r < page.rowCnt; ++r) {
                    if (std::string(sqlResultValue(columns[0], r)).rfind(parent + "/", 0) != 0) return -1;
                }
                return 0;
            });
        }
        // Runs whether adding the condition or the query failed or not, as the select and
        // condition lists are allocated by then.
        clearQueryInput(&inp);
        return status;
    }

    static TestGrid* grid_;
    static ClientConn* conn_;
};
TestGrid* QueryServer::grid_ = nullptr;
ClientConn* QueryServer::conn_ = nullptr;

TEST_F(QueryServer, PagingFollowsTheContinuationIndex) {
    std::vector<int> pages;
    ASSERT_EQ(listChildren(grid_->home("alice") + "/pages", &pages), 0);
    EXPECT_EQ(pages, (std::vector<int>{500, 500, 100}));
}

// The same situation shows up differently on two levels. pageQuery treats a result without rows as
// success and never calls the callback, while the plain rcGenQuery returns CAT_NO_ROWS_FOUND,
// which direct callers must handle themselves.
TEST_F(QueryServer, NoRowsIsAnEmptyListing) {
    std::vector<int> pages;
    EXPECT_EQ(listChildren(grid_->home("alice") + "/pages/p1", &pages), 0);
    EXPECT_TRUE(pages.empty());
    GenQueryInp inp{};
    inp.maxRows = 10;
    addQuerySelect(&inp.selectInp, COL_COLL_NAME, 1);
    addQueryValueCondition(&inp, COL_COLL_NAME, COND_EQUAL, "/nowhere");
    GenQueryOut* out = nullptr;
    EXPECT_EQ(rcGenQuery(conn_, &inp, &out), CAT_NO_ROWS_FOUND);
    // Called after the error as well; a pointer that is still null is accepted.
    freeQueryOutput(&out);
    clearQueryInput(&inp);
}

TEST_F(QueryServer, FixedQueries) {
    char zoneType[MAX_NAME_LEN] = "";
    ASSERT_EQ(getZoneInfo(conn_, "", grid_->zone.c_str(), zoneType), 0);
    EXPECT_STRNE(zoneType, "");

    GenQueryOut* out = nullptr;
    ASSERT_EQ(queryCollectionAccess(conn_, grid_->home("alice").c_str(), &out), 0);
    ASSERT_NE(out, nullptr);
    SqlResult* users = getSqlResultByInx(out, COL_COLL_USER_NAME);
    ASSERT_NE(users, nullptr);
    bool aliceListed = false;
    // The access list can hold other users too, so the loop looks for alice in any row instead of
    // expecting a fixed row or count.
    for (int r = 0; r < out->rowCnt; ++r) aliceListed |= std::string(sqlResultValue(users, r)) == "alice";
    EXPECT_TRUE(aliceListed);
    freeQueryOutput(&out);
}

}  // namespace
