// General query (702) against a real server: paging, condition forms,
// column order, counts, fixed queries of the client and refused texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "catalogue_seed.h"
#include "core/gcc12_restrict.h"
#include "grid_client.h"

namespace {

// All tests share one server and its catalogue. The collections many, small and quoted are only
// read after setup; tests that need other objects make their own collection, so the exact counts
// expected of these three stay true.
class QueryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // release hands the grid to a raw static pointer, because the suite functions and all the
        // tests reach it without an owning object. TearDownTestSuite deletes it.
        grid = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release();
        Conn admin = connectAs(*grid, grid->adminUser, grid->adminPassword);
        many = grid->home("alice") + "/many";
        small = grid->home("alice") + "/small";
        Conn alice = connectAs(*grid, "alice", "alice-pw");
        ASSERT_EQ(makeCollection(alice.get(), many), 0);
        ASSERT_EQ(makeCollection(alice.get(), small), 0);
        std::vector<SeedObject> objects;
        // The sizes run from 0 to 1233. The count 1234 is no multiple of 500 or 400, so the paging
        // test also meets a partly filled last page.
        for (int i = 0; i < 1234; ++i) objects.push_back({"obj" + std::to_string(i), i, 1});
        seedDataObjects(*grid, many, "alice", objects);
        // beta.txt has two replicas and the others one, so small holds four objects in five
        // replica rows. The four sizes differ in their number of digits, which tells a numeric
        // comparison from a textual one.
        seedDataObjects(*grid, small, "alice",
                        {{"alpha.txt", 10, 1}, {"beta.txt", 200, 2}, {"gamma.dat", 3000, 1}, {"delta_1.txt", 40, 1}});
        // 1200 sub-collections fill two pages of 500 and leave 200 for a third.
        seedCollections(*grid, many, "alice", numberedNames("sub", 1200));
        quoted = grid->home("alice") + "/quoted";
        ASSERT_EQ(makeCollection(alice.get(), quoted), 0);
        // plain.txt has neither a quote nor an underscore. It turns up in an answer when a pattern
        // breaks out of its literal and matches everything.
        seedDataObjects(*grid, quoted, "alice", {{"it's.txt", 1, 1}, {"o'neil_1.txt", 2, 1}, {"plain.txt", 3, 1}});
    }
    static void TearDownTestSuite() { delete grid; }

    Conn alice() { return connectAs(*grid, "alice", "alice-pw"); }

    static TestGrid* grid;
    static std::string many, small, quoted;
};
TestGrid* QueryTest::grid = nullptr;
std::string QueryTest::many, QueryTest::small, QueryTest::quoted;

TEST_F(QueryTest, PagingDeliversEveryRowOnce) {
    Conn conn = alice();
    // The page count is 1234 divided by maxRows, rounded up: 500 gives 500 + 500 + 234, so 3
    // pages, and 400 gives three full pages and one of 34. With maxRows 1234 the single page is
    // exactly full and no empty page may follow it.
    struct Case {
        int maxRows;
        int expectedPages;
    };
    for (const Case c : {Case{500, 3}, Case{400, 4}, Case{1234, 1}, Case{1, 1234}}) {
        QueryResult r = runQuery(
            conn.get(),
            {.selects = {403, 401}, .conditions = {{501, " = '" + many + "'"}}, .maxRows = c.maxRows, .options = 32});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.pages, c.expectedPages) << c.maxRows;
        // The total is that of the whole result at each page size, not the number of rows in a
        // page.
        EXPECT_EQ(r.totalRowCount, 1234);
        ASSERT_EQ(r.rows.size(), 1234u);
        const std::vector<std::string> values = column(r, 0);
        // The row count alone would still be right if one repeated row hid one skipped row, so the
        // names must also be distinct.
        std::set<std::string> names(values.begin(), values.end());
        EXPECT_EQ(names.size(), 1234u);
    }
    // Stable order: the same query twice gives the same sequence.
    auto first = runQuery(conn.get(), {.selects = {403}, .conditions = {{501, "='" + many + "'"}}, .maxRows = 400});
    // The rows are compared unsorted, since paging by continuation needs an order that is the same
    // from one call to the next.
    auto second = runQuery(conn.get(), {.selects = {403}, .conditions = {{501, "='" + many + "'"}}, .maxRows = 400});
    EXPECT_EQ(first.rows, second.rows);
}

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
TEST_F(QueryTest, RowsAddedOrRemovedBetweenPagesNeitherRepeatNorSkipOthers) {
    Conn conn = alice();
    const std::string coll = grid->home("alice") + "/changing";
    ASSERT_EQ(makeCollection(conn.get(), coll), 0);
    std::vector<SeedObject> objects;
    for (int i = 0; i < 300; ++i) objects.push_back({"n" + std::to_string(i), 1, 1});
    const auto ids = seedDataObjects(*grid, coll, "alice", objects);
    // The pages are fetched by hand, not by runQuery, because the catalogue has to change between
    // two of them.
    GenQueryInp in{};
    in.maxRows = 100;
    addInxIval(&in.selectInp, 403, 1);
    const std::string cond = "='" + coll + "'";
    addInxVal(&in.sqlCondInp, 501, cond.c_str());
    std::vector<std::string> seen;
    // The first page brings 100 of the 300 names, and the rest bring the other 200 and the two
    // late ones. Paging by row offset would fail here: once a sent row is deleted, offset 100
    // points one row further into the unsent ones, and a name is skipped.
    for (int page = 0;; ++page) {
        GenQueryOut* out = nullptr;
        ASSERT_EQ(rcGenQuery(conn.get(), &in, &out), 0);
        // A column's values lie in one block of slots, each reslen bytes wide, so the value of row
        // r starts at r * reslen.
        for (int r = 0; r < out->rowCnt; ++r) seen.push_back(out->sqlResult[0].value + r * out->sqlResult[0].reslen);
        // The index has to be copied before the record is freed. Sent back in the same input, it
        // asks for the next page, and a value of 0 or less means that this page was the last.
        in.continueInx = out->continueInx;
        freeRecord(out);
        if (in.continueInx <= 0) break;
        // The change happens once, after the first page; a second round would seed late-a and
        // late-b again.
        if (page == 0) {
            // A row already sent goes away and new rows arrive.
            Db db(grid->catalogue);
            deleteDataObjectRows(db, ids[0]);
            seedDataObjects(*grid, coll, "alice", {{"late-a", 1, 1}, {"late-b", 1, 1}});
        }
    }
    clearInxIval(&in.selectInp);
    clearInxVal(&in.sqlCondInp);
    std::set<std::string> unique(seen.begin(), seen.end());
    // A repeated name makes the set smaller than the list, while a skipped one shows in the total
    // below.
    EXPECT_EQ(unique.size(), seen.size());
    EXPECT_EQ(seen.size(), 302u);  // the 300 first seen plus the two late ones
    EXPECT_TRUE(unique.count("late-a") && unique.count("late-b"));
}
NIMBO_GCC12_FALSE_RESTRICT_END

TEST_F(QueryTest, SubCollectionsComeInPagesOf500) {
    Conn conn = alice();
    // maxRows is left at its default here, and the 1200 rows must come as 500 + 500 + 200. Column
    // 502 matches the parent collection, while 501 is the collection's own name.
    QueryResult r = runQuery(
        conn.get(), {.selects = {501, 503, 508, 509, 510, 511, 512}, .conditions = {{502, "='" + many + "'"}}});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.pages, 3);
    EXPECT_EQ(r.rows.size(), 1200u);
    EXPECT_EQ(r.rows.front()[1], "alice");
}

TEST_F(QueryTest, ConditionForms) {
    Conn conn = alice();
    struct Case {
        int column;
        std::string condition;
        std::vector<std::string> names;
    };
    // The conditions on 407 have answers that a comparison as text would get wrong. As text, "40"
    // is greater than "100", so > '100' would also find delta_1.txt, and all four sizes would be
    // below "50". The spacing around operators and literals varies on purpose, as each form has to
    // be accepted.
    const std::vector<Case> cases = {
        {403, "='alpha.txt'", {"alpha.txt"}},
        {403, " = 'alpha.txt'", {"alpha.txt"}},
        {403, "= 'beta.txt'", {"beta.txt"}},
        {403, "<> 'alpha.txt'", {"beta.txt", "gamma.dat", "delta_1.txt"}},
        {403, "< 'beta.txt'", {"alpha.txt"}},
        {403, "<= 'beta.txt'", {"alpha.txt", "beta.txt"}},
        {403, "> 'delta_1.txt'", {"gamma.dat"}},
        {403, ">= 'delta_1.txt'", {"gamma.dat", "delta_1.txt"}},
        {403, "like 'a%'", {"alpha.txt"}},
        {403, "like '%.txt%'", {"alpha.txt", "beta.txt", "delta_1.txt"}},
        {403, "not like '%.txt'", {"gamma.dat"}},
        {403, "LIKE 'ALPHA%'", {}},  // names are case-sensitive
        {403, " = 'alpha.txt' || = 'gamma.dat' ", {"alpha.txt", "gamma.dat"}},
        {403, "in ('beta.txt', 'gamma.dat')", {"beta.txt", "gamma.dat"}},
        {407, "> '100'", {"beta.txt", "gamma.dat"}},  // numbers compare as numbers
        {407, "< 50", {"alpha.txt", "delta_1.txt"}},
        {407, "between '20' '300'", {"beta.txt", "delta_1.txt"}},
        {407, "like '%00'", {"beta.txt", "gamma.dat"}},  // a number matches a pattern by its digits
        {407, "> '99.5'", {"beta.txt", "gamma.dat"}},
        {407, "between '9.5' '40.5'", {"alpha.txt", "delta_1.txt"}},
        {407, "in ('10', '40.0')", {"alpha.txt", "delta_1.txt"}},
        {501, " like '/%' ", {"alpha.txt", "beta.txt", "gamma.dat", "delta_1.txt"}},
    };
    for (const Case& c : cases) {
        Query q{.selects = {403}, .conditions = {{c.column, c.condition}}};
        // The shared catalogue holds many objects besides those in small, so a condition on 403 or
        // 407 gets a second one that limits it to small. For column 501 one text with two
        // alternatives is sent instead: small itself, or a path below it.
        if (c.column != 501)
            q.conditions.push_back({501, "='" + small + "'"});
        else
            q.conditions = {{501, " = '" + small + "' || like '" + small + "/%' "}};
        QueryResult r = runQuery(conn.get(), q);
        std::vector<std::string> got = column(r, 0), want = c.names;
        // The query states no order, so both lists are sorted before they are compared.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.condition;
        // An empty answer is reported by its own status and not as success with zero rows.
        EXPECT_EQ(r.status, want.empty() ? CAT_NO_ROWS_FOUND : 0) << c.condition;
    }
}

TEST_F(QueryTest, ColumnsFollowTheSelectionWithWidestValuePlusOne) {
    Conn conn = alice();
    // The columns are selected out of numeric order, so the checks by position fail if the server
    // sorts them. Column 404 differs between the two replicas of beta.txt and keeps them apart as
    // two rows.
    QueryResult r = runQuery(
        conn.get(), {.selects = {407, 403, 501, 404}, .conditions = {{501, "='" + small + "'"}, {403, "='beta.txt'"}}});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.rows.size(), 2u);  // one row per replica
    EXPECT_EQ(r.rows[0][0], "200");
    EXPECT_EQ(r.rows[0][1], "beta.txt");
    EXPECT_EQ(r.rows[0][2], small);
    EXPECT_EQ(column(r, 3), (std::vector<std::string>{"0", "1"}));
    // Each width is the longest value plus one byte for the terminating null: "200" needs 4,
    // "beta.txt" needs 9 and a one-digit replica number needs 2.
    EXPECT_EQ(r.reslens, (std::vector<int>{4, 9, static_cast<int>(small.size()) + 1, 2}));
}

TEST_F(QueryTest, ReplicasCollapseWithoutReplicaColumns) {
    Conn conn = alice();
    // Neither column tells replicas apart, so the two equal rows of beta.txt become one and five
    // replica rows give four.
    QueryResult r = runQuery(conn.get(), {.selects = {501, 403}, .conditions = {{501, "='" + small + "'"}}});
    EXPECT_EQ(r.rows.size(), 4u);
    // Pages count objects, whichever page boundary falls next to a replica.
    for (const int maxRows : {1, 2, 3}) {
        QueryResult paged =
            runQuery(conn.get(), {.selects = {403}, .conditions = {{501, "='" + small + "'"}}, .maxRows = maxRows});
        const std::vector<std::string> names = column(paged, 0);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 4u) << maxRows;
        EXPECT_EQ(names.size(), 4u) << maxRows;
        // Four objects divided by maxRows, rounded up, give 4, 2 and 2 pages. If replicas were
        // counted, maxRows 2 would need three pages for five rows.
        EXPECT_EQ(paged.pages, (4 + maxRows - 1) / maxRows) << maxRows;
    }
}

TEST_F(QueryTest, NoMatchAnswersNoRows) {
    Conn conn = alice();
    QueryResult r = runQuery(conn.get(), {.selects = {403}, .conditions = {{403, "='no-such-object'"}}});
    EXPECT_EQ(r.status, CAT_NO_ROWS_FOUND);
    EXPECT_TRUE(r.rows.empty());
}

TEST_F(QueryTest, ZoneUserAndResourceQueries) {
    Conn conn = alice();
    QueryResult zone = runQuery(
        conn.get(), {.selects = {102, 103}, .conditions = {{102, " = '" + grid->zone + "'"}}, .zone = grid->zone});
    ASSERT_EQ(zone.rows.size(), 1u);
    EXPECT_EQ(zone.rows[0][1], "local");

    QueryResult user = runQuery(
        conn.get(),
        {.selects = {202, 201, 203, 204, 206, 207, 208, 209}, .conditions = {{202, "= 'alice'"}}, .maxRows = 50});
    ASSERT_EQ(user.rows.size(), 1u);
    EXPECT_EQ(user.rows[0][2], "koltuser");
    EXPECT_EQ(user.rows[0][3], grid->zone);
    // The answer is public alone, so alice's own name must not be listed as a group.
    QueryResult groups = runQuery(conn.get(), {.selects = {901}, .conditions = {{202, "= 'alice'"}}, .maxRows = 200});
    EXPECT_EQ(column(groups, 0), (std::vector<std::string>{"public"}));

    // demoResc must be the one resource at this point. ResourceGroups adds another to the same
    // server, so this test has to run before it, which the order of definition gives.
    QueryResult resources = runQuery(conn.get(), {.selects = {302}, .maxRows = 100});
    EXPECT_EQ(column(resources, 0), (std::vector<std::string>{"demoResc"}));
    QueryResult info = runQuery(conn.get(), {.selects = {303, 304, 305, 306, 307, 308, 313, 309, 310, 311, 312, 301},
                                             .conditions = {{302, "= 'demoResc'"}},
                                             .maxRows = 5});
    ASSERT_EQ(info.rows.size(), 1u);
    // Values are found by their place in the selection: index 4 is the fifth selected column, 307.
    EXPECT_EQ(info.rows[0][4], grid->root + "/vault");

    // A query that names another zone is refused, not answered from the local catalogue.
    EXPECT_EQ(runQuery(conn.get(), {.selects = {102}, .zone = "elsewhere"}).status, CAT_INVALID_ZONE);
}

TEST_F(QueryTest, ResourceGroups) {
    // The resource must exist before a group can name it. Both additions stay in the shared server
    // for the tests that follow.
    ASSERT_EQ(grid->admin({"mkresc", "second"}), 0);
    ASSERT_EQ(grid->admin({"mkrescgroup", "pair", "demoResc", "second"}), 0);
    Conn conn = alice();
    QueryResult groups = runQuery(conn.get(), {.selects = {801}, .conditions = {{801, "like '%'"}}, .maxRows = 100});
    EXPECT_EQ(column(groups, 0), (std::vector<std::string>{"pair"}));
    QueryResult members = runQuery(conn.get(), {.selects = {302}, .conditions = {{801, "= 'pair'"}}, .maxRows = 100});
    EXPECT_EQ(column(members, 0), (std::vector<std::string>{"demoResc", "second"}));
}

TEST_F(QueryTest, PermissionRowsOfTheClientQueries) {
    Conn conn = alice();
    // The permission query below finds its object by id and not by path, so the id is looked up
    // first.
    QueryResult id =
        runQuery(conn.get(), {.selects = {401}, .conditions = {{501, "='" + small + "'"}, {403, "='alpha.txt'"}}});
    ASSERT_EQ(id.rows.size(), 1u);
    QueryResult data = runQuery(
        conn.get(),
        {.selects = {202, 204, 701}, .conditions = {{704, " = '" + id.rows[0][0] + "'"}, {702, "='access_type'"}}});
    ASSERT_EQ(data.rows.size(), 1u);
    EXPECT_EQ(data.rows[0], (std::vector<std::string>{"alice", grid->zone, "own"}));
    // Permissions on a collection come through other columns than those on an object, and here the
    // collection is named by its path. The one row expected is the owner's.
    QueryResult coll = runQuery(conn.get(), {.selects = {1300, 1301, 711},
                                             .conditions = {{712, "='access_type'"}, {501, " = '" + small + "'"}}});
    ASSERT_EQ(coll.rows.size(), 1u);
    EXPECT_EQ(coll.rows[0], (std::vector<std::string>{"alice", grid->zone, "own"}));
}

TEST_F(QueryTest, EveryMetadataConditionPairMustHold) {
    // Objects and collections found by several attribute/value pairs at once,
    // as the search dialog sends them: the k-th condition on the attribute
    // goes with the k-th condition on the value.
    Conn conn = alice();
    const std::string meta = grid->home("alice") + "/meta";
    ASSERT_EQ(makeCollection(conn.get(), meta), 0);
    seedDataObjects(*grid, meta, "alice", {{"one"}, {"two"}, {"three"}});
    // Each triple is object, attribute, value. Object two shares its colour with one but not its
    // size, and three shares its size but not its colour, so a match on one pair alone finds too
    // much.
    const std::vector<std::vector<std::string>> triples = {
        {"one", "colour", "red"}, {"one", "size", "big"},      {"two", "colour", "red"},
        {"two", "size", "small"}, {"three", "colour", "blue"}, {"three", "size", "big"},
    };
    for (const auto& t : triples)
        ASSERT_EQ(modifyMetadata(conn.get(), "add", "-d", meta + "/" + t[0], t[1], t[2], ""), 0);
    for (const char* sub : {"/red-big", "/red-small"}) ASSERT_EQ(makeCollection(conn.get(), meta + sub), 0);
    ASSERT_EQ(modifyMetadata(conn.get(), "add", "-c", meta + "/red-big", "colour", "red", ""), 0);
    ASSERT_EQ(modifyMetadata(conn.get(), "add", "-c", meta + "/red-big", "size", "big", ""), 0);
    ASSERT_EQ(modifyMetadata(conn.get(), "add", "-c", meta + "/red-small", "colour", "red", ""), 0);

    struct Case {
        int attr, value;
        std::vector<std::pair<std::string, std::string>> pairs;
        std::vector<std::string> found;
    };
    // A pair has to hold as a whole, and all pairs must hold for the same item. Red, big and blue
    // together ask for one object with two colours, and none has them, so the answer is empty. For
    // like '%e%' both red and blue match, which leaves the size to decide: one and three.
    const std::vector<Case> cases = {
        {600, 601, {{"='colour'", "='red'"}}, {"one", "two"}},
        {600, 601, {{"='colour'", "='red'"}, {"='size'", "='big'"}}, {"one"}},
        {600, 601, {{"='size'", "='big'"}, {"='colour'", "like '%e%'"}}, {"one", "three"}},
        {600, 601, {{"='colour'", "='red'"}, {"='size'", "='big'"}, {"='colour'", "='blue'"}}, {}},
        {610, 611, {{"='colour'", "='red'"}, {"='size'", "='big'"}}, {meta + "/red-big"}},
        {610, 611, {{"='colour'", "='red'"}}, {meta + "/red-big", meta + "/red-small"}},
    };
    for (const Case& c : cases) {
        const bool data = c.attr == 600;
        Query q{.selects = {data ? 403 : 501}, .conditions = {{data ? 501 : 502, "='" + meta + "'"}}};
        // The attribute and the value of a pair are added in the same round, which keeps the k-th
        // condition on one column beside the k-th on the other.
        for (const auto& [attr, value] : c.pairs) {
            q.conditions.push_back({c.attr, attr});
            q.conditions.push_back({c.value, value});
        }
        std::vector<std::string> got = column(runQuery(conn.get(), q), 0), want = c.found;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.attr << " with " << c.pairs.size() << " pairs";
    }
}

TEST_F(QueryTest, HostileOrMalformedTextsAreRefused) {
    Conn conn = alice();
    // The list mixes added statements, comments, missing operators, open or missing quotes and
    // empty lists.
    const char* texts[] = {
        "='x'; DROP TABLE collections; --",
        "= 'x' or 1=1",
        "= x",
        "= 'unterminated",
        "'alpha.txt'",
        "= 'a' -- comment",
        "= 'a' /* c */",
        "",
        "like",
        "= ('a')",
        "in ()",
    };
    for (const char* text : texts) {
        QueryResult r = runQuery(conn.get(), {.selects = {403}, .conditions = {{403, text}}});
        // This status shows that the text was refused. A query that ran and matched nothing would
        // give CAT_NO_ROWS_FOUND instead.
        EXPECT_EQ(r.status, CAT_INVALID_ARGUMENT) << text;
    }
    // A quote-free value with SQL in it is just a value.
    QueryResult r = runQuery(conn.get(), {.selects = {403}, .conditions = {{403, "= '; DELETE FROM users; --'"}}});
    EXPECT_EQ(r.status, CAT_NO_ROWS_FOUND);
    EXPECT_EQ(runQuery(conn.get(), {.selects = {999}}).status, CAT_INVALID_ARGUMENT);
    EXPECT_EQ(runQuery(conn.get(), {.selects = {403}, .conditions = {{999, "='a'"}}}).status, CAT_INVALID_ARGUMENT);
    EXPECT_EQ(runQuery(conn.get(), {.selects = {302, 202}}).status, CAT_INVALID_ARGUMENT);  // unrelated tables
    // The catalogue still holds everything.
    EXPECT_EQ(runQuery(conn.get(), {.selects = {403}, .conditions = {{501, "='" + small + "'"}}}).rows.size(), 4u);
}

// Like patterns as the explorer sends what a user typed, its quotes doubled:
// a quote is a character of the pattern wherever it stands, and the
// backslash is one too when no escape character is named.
TEST_F(QueryTest, QuotesInLikePatternsAreCharacters) {
    Conn conn = alice();
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"like 'it''s%'", {"it's.txt"}},
        {"like '_t''s.txt'", {"it's.txt"}},
        {"like '%''%'", {"it's.txt", "o'neil_1.txt"}},
        {"like 'o''neil\\_1.txt'", {}},
        {"like 'it''''s%'", {}},
        {"like ''''", {}},
        {"like '%'' || like ''%'", {}},
        {"like '%'' || = ''plain.txt'", {}},
        {"like 'x'' or ''1''=''1'", {}},
        {"like '%''; DELETE FROM data_objects; --'", {}},
        {"like '%\\'", {}},
        {"like '%\\'' || like ''%'", {}},
    };
    for (const auto& [condition, names] : cases) {
        QueryResult r =
            runQuery(conn.get(), {.selects = {403}, .conditions = {{501, "='" + quoted + "'"}, {403, condition}}});
        std::vector<std::string> got = column(r, 0);
        // The names in the table are compared as they stand, so a case with several must list them
        // in ascending order.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, names) << condition;
        EXPECT_EQ(r.status, names.empty() ? CAT_NO_ROWS_FOUND : 0) << condition;
    }
    EXPECT_EQ(runQuery(conn.get(), {.selects = {403}, .conditions = {{501, "='" + quoted + "'"}}}).rows.size(), 3u);
}

// Joins the messages without a separator and gives an empty text when there is no stack. The
// comparisons by equality below need the stack to hold the last reply's message alone.
std::string errorsOf(ClientConn* conn) {
    std::string text;
    for (int i = 0; conn->errorStack && i < conn->errorStack->count; i++) text += conn->errorStack->rErrMsg[i]->msg;
    return text;
}

// An IN list of n names, the first of them that of an object in small.
std::string inList(int n) {
    // For n = 3 the text is in ('alpha.txt', 'no1', 'no2').
    std::string text = " in ('alpha.txt'";
    for (int i = 1; i < n; ++i) text += ", 'no" + std::to_string(i) + "'";
    return text + ")";
}

// n conditions: the collection, then pairs of metadata attribute and value.
Query withMetadataConditions(const std::string& coll, int n) {
    Query q{.selects = {403}, .conditions = {{501, "='" + coll + "'"}}};
    // Odd places get the attribute and even ones the value, so n = 4 gives 501, 600, 601, 600. An
    // even n ends with an attribute that has no value beside it.
    for (int i = 1; i < n; ++i) q.conditions.push_back({i % 2 ? 600 : 601, "like '%'"});
    return q;
}

// Each query is at the limit of the configuration or one past it.
void expectLimitsHold(const TestGrid& grid, const std::string& coll, int literals, int conditions) {
    Conn conn = connectAs(grid, "alice", "alice-pw");
    const std::string more = "general query: more than ";
    // The collection's path is a literal too. With a limit of 1000, the list of 999 and the path
    // reach it exactly.
    QueryResult r =
        runQuery(conn.get(), {.selects = {403}, .conditions = {{501, "='" + coll + "'"}, {403, inList(literals - 1)}}});
    EXPECT_EQ(r.status, 0) << errorsOf(conn.get());
    EXPECT_EQ(column(r, 0), std::vector<std::string>{"alpha.txt"});
    // There is no condition on the collection here, so the list alone is one literal past the
    // limit.
    r = runQuery(conn.get(), {.selects = {403}, .conditions = {{403, inList(literals + 1)}}});
    EXPECT_EQ(r.status, CAT_INVALID_ARGUMENT);
    EXPECT_EQ(errorsOf(conn.get()), more + std::to_string(literals) + " literals");
    // The seeded objects carry no metadata. CAT_NO_ROWS_FOUND therefore means that the query was
    // accepted and run.
    EXPECT_EQ(runQuery(conn.get(), withMetadataConditions(coll, conditions)).status, CAT_NO_ROWS_FOUND)
        << errorsOf(conn.get());
    r = runQuery(conn.get(), withMetadataConditions(coll, conditions + 1));
    EXPECT_EQ(r.status, CAT_INVALID_ARGUMENT);
    EXPECT_EQ(errorsOf(conn.get()), more + std::to_string(conditions) + " conditions");
    Query alternatives{.selects = {403}, .conditions = {{403, "= 'a'"}}};
    // Alternatives joined by || count as conditions one by one, though they travel in a single
    // text. The first and the conditions - 1 added here reach the limit, and one more is refused.
    for (int i = 1; i < conditions; ++i) alternatives.conditions[0].second += " || = 'a'";
    EXPECT_EQ(runQuery(conn.get(), alternatives).status, CAT_NO_ROWS_FOUND) << errorsOf(conn.get());
    alternatives.conditions[0].second += " || = 'a'";
    EXPECT_EQ(runQuery(conn.get(), alternatives).status, CAT_INVALID_ARGUMENT);
}

TEST_F(QueryTest, LongConditionsAreRefusedWithTheReason) {
    Conn conn = alice();
    QueryResult r = runQuery(conn.get(), {.selects = {403}, .conditions = {{403, inList(8000)}}});
    EXPECT_EQ(r.status, CAT_INVALID_ARGUMENT);
    EXPECT_EQ(errorsOf(conn.get()), "general query: more than 1000 literals");
    r = runQuery(conn.get(), withMetadataConditions(small, 3000));
    EXPECT_EQ(r.status, CAT_INVALID_ARGUMENT);
    EXPECT_EQ(errorsOf(conn.get()), "general query: more than 100 conditions");
    // Texts far beyond the limits must cost the client an error and not the server its life.
    EXPECT_FALSE(grid->exited());
    expectLimitsHold(*grid, small, 1000, 100);
}

TEST(QueryLimits, TheLongestQueriesASettingAllowsAreAnswered) {
    auto grid = TestGrid::start({.users = {{"alice", "alice-pw"}}});
    // This test has a grid of its own because it changes the configuration. The settings are
    // appended while the server is down and take effect with the restart.
    grid->stop();
    std::ofstream(grid->root + "/nimbo-server.conf", std::ios::app)
        << "queryMaxLiterals=10000\nqueryMaxConditions=200\n";
    grid->restart();
    Conn alice = connectAs(*grid, "alice", "alice-pw");
    const std::string coll = grid->home("alice") + "/small";
    ASSERT_EQ(makeCollection(alice.get(), coll), 0);
    seedDataObjects(*grid, coll, "alice", {{"alpha.txt", 10, 1}});
    expectLimitsHold(*grid, coll, 10000, 200);
}

TEST_F(QueryTest, ContinuationMustMatchItsQuery) {
    Conn conn = alice();
    GenQueryInp in{};
    // Ten of 1234 rows leave more to fetch, so the first answer has to carry a continuation index.
    in.maxRows = 10;
    addInxIval(&in.selectInp, 403, 1);
    std::string cond = "='" + many + "'";
    addInxVal(&in.sqlCondInp, 501, cond.c_str());
    GenQueryOut* out = nullptr;
    ASSERT_EQ(rcGenQuery(conn.get(), &in, &out), 0);
    in.continueInx = out->continueInx;
    freeRecord(out);
    // out is set back to null before each call, because freeRecord follows even a failed call and
    // must not get the record already freed.
    out = nullptr;
    ASSERT_GT(in.continueInx, 0);
    addInxIval(&in.selectInp, 401, 1);  // another query with the same index
    EXPECT_EQ(rcGenQuery(conn.get(), &in, &out), CAT_INVALID_ARGUMENT);
    freeRecord(out);
    // This index was not handed out to the connection here, so there is no query it could
    // continue.
    in.continueInx = 987654;
    out = nullptr;
    EXPECT_EQ(rcGenQuery(conn.get(), &in, &out), CAT_INVALID_ARGUMENT);
    freeRecord(out);
    clearInxIval(&in.selectInp);
    clearInxVal(&in.sqlCondInp);
}

}  // namespace
