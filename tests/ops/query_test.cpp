#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/error_codes.h"
#include "ops/query.h"
#include "ops/query_columns.h"

namespace {

// Ten conditions fill the first block, so the eleventh has to move both arrays together and keep
// every number paired with its text.
TEST(QueryLists, EleventhConditionGrowsArraysAndKeepsEntries) {
    GenQueryInp inp{};
    for (int i = 0; i < 10; ++i) ASSERT_EQ(addQueryCondition(&inp.sqlCondInp, 500 + i, std::to_string(i).c_str()), 0);
    // Kept only to see that the array moved; the old block must not be read after the next add.
    int* firstArray = inp.sqlCondInp.inx;
    ASSERT_EQ(addQueryCondition(&inp.sqlCondInp, 600, "x"), 0);
    EXPECT_EQ(inp.sqlCondInp.isLen, 11);
    EXPECT_NE(inp.sqlCondInp.inx, firstArray);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(inp.sqlCondInp.inx[i], 500 + i);
        EXPECT_STREQ(inp.sqlCondInp.svalue[i], std::to_string(i).c_str());
    }
    EXPECT_EQ(inp.sqlCondInp.inx[10], 600);
    clearQueryInput(&inp);
    EXPECT_EQ(inp.sqlCondInp.isLen, 0);
    EXPECT_EQ(inp.sqlCondInp.inx, nullptr);
}

TEST(QueryLists, MissingListsAreRefused) {
    EXPECT_EQ(addQuerySelect(nullptr, 501, 1), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(addQueryCondition(nullptr, 501, "='x'"), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(setKeyValue(nullptr, "zone", "z"), SYS_INTERNAL_NULL_INPUT_ERR);
}

// The caller's buffer is changed right after the add. A stored pointer would now show 'b', so the
// list must hold a copy and callers may pass temporary strings.
TEST(QueryLists, ConditionTextIsCopied) {
    GenQueryInp inp{};
    char text[] = "='a'";
    addQueryCondition(&inp.sqlCondInp, 501, text);
    text[2] = 'b';
    EXPECT_STREQ(inp.sqlCondInp.svalue[0], "='a'");
    clearQueryInput(&inp);
}

// Setting a key again replaces its value, so three calls leave two entries. An empty value counts
// as present and differs from a missing key, which gives nullptr. Keys are compared with case, so
// "ForceFlag" is not found.
TEST(KeyValue, ReplaceBlankAndReuse) {
    KeyValPair kv{};
    ASSERT_EQ(setKeyValue(&kv, "forceFlag", ""), 0);
    ASSERT_EQ(setKeyValue(&kv, "replNum", "1"), 0);
    ASSERT_EQ(setKeyValue(&kv, "replNum", "2"), 0);
    EXPECT_EQ(kv.ssLen, 2);
    EXPECT_STREQ(getKeyValue(&kv, "replNum"), "2");
    EXPECT_STREQ(getKeyValue(&kv, "forceFlag"), "");
    EXPECT_EQ(getKeyValue(&kv, "ForceFlag"), nullptr);

    // Blanking empties the slot without moving the others, so ssLen stays 2 and the next new key
    // goes into slot 0.
    blankKeyValue(&kv, "forceFlag");
    EXPECT_EQ(getKeyValue(&kv, "forceFlag"), nullptr);
    ASSERT_EQ(setKeyValue(&kv, "zone", "z1"), 0);
    EXPECT_EQ(kv.ssLen, 2) << "the blanked slot is reused";
    EXPECT_STREQ(kv.keyWord[0], "zone");
    EXPECT_STREQ(getKeyValue(&kv, "zone"), "z1");

    GenQueryInp inp{};
    // The pair list is handed over by plain struct copy so that clearQueryInput releases it; kv
    // must not be used or cleared after that.
    inp.condInput = kv;
    clearQueryInput(&inp);
    EXPECT_EQ(inp.condInput.ssLen, 0);
}

// With slots 0 and 1 both blanked, "d" lands in slot 1. The search keeps the last empty slot it
// meets, not the first, and slot 0 stays empty.
TEST(KeyValue, LastEmptySlotIsReused) {
    KeyValPair kv{};
    setKeyValue(&kv, "a", "1");
    setKeyValue(&kv, "b", "2");
    setKeyValue(&kv, "c", "3");
    blankKeyValue(&kv, "a");
    blankKeyValue(&kv, "b");
    setKeyValue(&kv, "d", "4");
    EXPECT_STREQ(kv.keyWord[1], "d");
    EXPECT_STREQ(kv.keyWord[0], "");
    GenQueryInp inp{};
    inp.condInput = kv;
    clearQueryInput(&inp);
}

// Builds a page in the layout the readers expect: one block of rowCnt * 16 bytes per column, with
// row r starting at r * 16. It uses calloc because the page is released by freeQueryOutput, and
// the zeroed rest keeps unused columns empty. The texts name their place, so column 407, row 2
// holds "407.2".
GenQueryOut* makePage(std::initializer_list<int> columns, int rowCnt) {
    auto* page = static_cast<GenQueryOut*>(calloc(1, sizeof(GenQueryOut)));
    page->rowCnt = rowCnt;
    for (int column : columns) {
        // The increment picks the next free column and counts it in one step, so attriCnt always
        // matches the filled columns.
        SqlResult& r = page->sqlResult[page->attriCnt++];
        r.attriInx = column;
        r.reslen = 16;
        r.value = static_cast<char*>(calloc(rowCnt, 16));
        for (int row = 0; row < rowCnt; ++row) snprintf(r.value + row * 16, 16, "%d.%d", column % 1000, row % 1000);
    }
    return page;
}

TEST(QueryPage, ColumnsAreFoundOnlyAmongTheFirstAttriCnt) {
    GenQueryOut* page = makePage({403, 501, 407}, 3);
    SqlResult* size = getSqlResultByInx(page, 407);
    ASSERT_NE(size, nullptr);
    EXPECT_STREQ(sqlResultValue(size, 2), "407.2");
    // Slot 5 lies in the array but behind the three counted columns, so its number must not be
    // found even though it matches.
    page->sqlResult[5].attriInx = 999;  // beyond attriCnt
    EXPECT_EQ(getSqlResultByInx(page, 999), nullptr);
    EXPECT_EQ(getSqlResultByInx(nullptr, 501), nullptr);
    freeQueryOutput(&page);
    EXPECT_EQ(page, nullptr);
    // The first call set the pointer to null, so a second call does nothing; a null argument is
    // accepted as well.
    freeQueryOutput(&page);
    freeQueryOutput(nullptr);
}

TEST(CatalogTime, LocalTimeTextIsZeroPadded) {
    // In TZ strings the sign counts westwards, so "CET-1" is one hour ahead of UTC, and no summer
    // time is named. 09:04:01 local time is therefore 08:04:01 UTC, which gives the fixed number
    // checked below.
    setenv("TZ", "CET-1", 1);
    tzset();
    struct tm local {};
    local.tm_year = 2007 - 1900;
    // struct tm counts months from 0, so 2 is March, and years from 1900. The one-digit month,
    // day, hour, minute and second make any missing zero visible.
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 9;
    local.tm_min = 4;
    local.tm_sec = 1;
    local.tm_isdst = -1;
    std::string seconds = std::to_string(static_cast<long long>(mktime(&local)));
    char text[TIME_LEN];
    ASSERT_EQ(catalogTimeToText(seconds.c_str(), text), 0);
    EXPECT_STREQ(text, "2007-03-05.09:04:01");
    EXPECT_EQ(seconds, "1173081841");
    unsetenv("TZ");
    // tzset has to follow each change of TZ, or the library may go on using the zone it read
    // before.
    tzset();
}

// values supplies one entry for each %s of the format, in order; a format without a placeholder
// takes an empty list.
struct ConditionCase {
    const char* format;
    std::vector<const char*> values;
    const char* expected;
};

TEST(QueryCondition, TextsAreBuiltAsSpelled) {
    const ConditionCase cases[] = {
        {COND_EQUAL, {"/z/home"}, "='/z/home'"},
        {COND_EQUAL_SPACED, {"/z/home"}, " = '/z/home'"},
        {COND_EQUAL_LEFT, {"r1"}, "= 'r1'"},
        {COND_BEGINS_WITH, {"/z/a"}, "like '/z/a%'"},
        {COND_CONTAINS, {"abc"}, "like '%abc%'"},
        {COND_OPERATOR, {">=", "5"}, ">= '5'"},
        {COND_COLL_AND_BELOW, {"/z/c", "/z/c"}, " = '/z/c' || like '/z/c/%' "},
        {COND_ALL_BELOW_ROOT, {}, " like '/%' "},
    };
    for (const ConditionCase& c : cases) {
        char out[512];
        ASSERT_EQ(formatQueryCondition(out, sizeof out, c.format, c.values.data(), static_cast<int>(c.values.size())),
                  0);
        EXPECT_STREQ(out, c.expected) << c.format;
    }
    EXPECT_STREQ(COND_ANY_VALUE, "like '%'");
}

// A typed value with a quote could end the literal early, as "x' || 'a" would, so it is refused
// and the condition list stays empty.
TEST(QueryCondition, TypedValuesWithAQuoteAreRefusedBeforeAnythingIsAdded) {
    GenQueryInp inp{};
    EXPECT_EQ(addQueryValueCondition(&inp, COL_DATA_NAME, COND_CONTAINS, "it's"), USER_INPUT_OPTION_ERR);
    EXPECT_EQ(addQueryValueCondition(&inp, COL_DATA_NAME, COND_EQUAL, "x' || 'a"), USER_INPUT_OPTION_ERR);
    EXPECT_EQ(inp.sqlCondInp.isLen, 0);
    clearQueryInput(&inp);
    char zoneType[MAX_NAME_LEN];
    // The null arguments are rejected before the connection is used, so these calls need no
    // server.
    EXPECT_EQ(getZoneInfo(nullptr, "", nullptr, zoneType), USER__NULL_INPUT_ERR);
    EXPECT_EQ(queryDataAccess(nullptr, "1", nullptr), USER__NULL_INPUT_ERR);
}

// Paths and names keep their quotes (doubled) and their wildcard characters
// (escaped inside like patterns); a text needing neither is sent as the
// plain format builds it.
TEST(QueryCondition, NamesAndLiteralTextsAreQuotedAndEscaped) {
    const struct {
        const char* format;
        const char* value;
        bool typed;
        const char* expected;
    } cases[] = {
        {COND_EQUAL, "/z/it's", false, "='/z/it''s'"},
        {COND_EQUAL_SPACED, "/z/o'neil/x'y", false, " = '/z/o''neil/x''y'"},
        {COND_COLL_AND_BELOW, "/z/c", false, " = '/z/c' || like '/z/c/%' "},
        {COND_COLL_AND_BELOW, "/z/o'neil", false, " = '/z/o''neil' || like '/z/o''neil/%' "},
        {COND_COLL_AND_BELOW, "/z/50%_a\\b", false, " = '/z/50%_a\\b' || like '/z/50\\%\\_a\\\\b/%' escape '\\' "},
        {COND_BEGINS_WITH, "/z/a_b", false, "like '/z/a\\_b%' escape '\\'"},
        {COND_CONTAINS, "50%", true, "like '%50\\%%' escape '\\'"},
        {COND_CONTAINS, "_", true, "like '%\\_%' escape '\\'"},
        {COND_CONTAINS, "abc", true, "like '%abc%'"},
        {COND_ALL_BELOW_ROOT, "", false, " like '/%' "},
        {"NOT LIKE'%s'", "a_b", false, "NOT LIKE'a\\_b' escape '\\'"},
        {"= '%s' && like '%s'", "a_b", false, "= 'a_b' && like 'a\\_b' escape '\\'"},
    };
    for (const auto& c : cases) {
        GenQueryInp inp{};
        const int status = c.typed ? addQueryValueCondition(&inp, COL_COLL_NAME, c.format, c.value)
                                   : addQueryNameCondition(&inp, COL_COLL_NAME, c.format, c.value);
        ASSERT_EQ(status, 0) << c.value;
        ASSERT_EQ(inp.sqlCondInp.isLen, 1);
        EXPECT_STREQ(inp.sqlCondInp.svalue[0], c.expected) << c.format << " " << c.value;
        clearQueryInput(&inp);
    }
}

// A pattern the user wrote keeps its wildcards; its quotes are doubled.
TEST(QueryCondition, PatternsKeepWildcardsAndDoubleQuotes) {
    const std::pair<const char*, const char*> cases[] = {
        {"it's%", "like 'it''s%'"},
        {"a_b%", "like 'a_b%'"},
        {"50\\%", "like '50\\%'"},
        {"'", "like ''''"},
        {"%' || like '%", "like '%'' || like ''%'"},
        {"", "like ''"},
    };
    for (const auto& [pattern, expected] : cases) {
        GenQueryInp inp{};
        ASSERT_EQ(addQueryPatternCondition(&inp, COL_DATA_NAME, pattern), 0) << pattern;
        ASSERT_EQ(inp.sqlCondInp.isLen, 1);
        EXPECT_STREQ(inp.sqlCondInp.svalue[0], expected) << pattern;
        clearQueryInput(&inp);
    }
    GenQueryInp inp{};
    EXPECT_EQ(addQueryPatternCondition(&inp, COL_DATA_NAME, std::string(MAX_NAME_LEN, '\'').c_str()),
              USER_STRLEN_TOOLONG);
    EXPECT_EQ(addQueryPatternCondition(&inp, COL_DATA_NAME, nullptr), USER__NULL_INPUT_ERR);
    EXPECT_EQ(addQueryPatternCondition(nullptr, COL_DATA_NAME, "a"), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(inp.sqlCondInp.isLen, 0);
}

// A column can be known by number only: the one for the parent collection is found but has an
// empty name, so callers must not take an empty name for a missing column. An unknown number such
// as 417 gives nullptr.
TEST(QueryColumns, TableNamesAndNumbers) {
    const QueryColumn* c = findQueryColumn(COL_D_REPL_STATUS);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "COL_D_REPL_STATUS");
    ASSERT_NE(findQueryColumn(col::PARENT_COLL_NAME), nullptr);
    EXPECT_STREQ(findQueryColumn(col::PARENT_COLL_NAME)->name, "");
    EXPECT_EQ(findQueryColumn(404)->number, COL_DATA_REPL_NUM);
    EXPECT_EQ(findQueryColumn(417), nullptr);
}

}  // namespace
