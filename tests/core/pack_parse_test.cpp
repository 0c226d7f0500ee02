/*
 * Checks how parsePackInstruct splits an instruction text into typed items. Two tables drive the
 * tests: accepted texts are compared with expected items field by field, and rejected texts are
 * checked for their status and for the message captured from stderr. Dimensions and selectors are
 * only carried along as text here, so a row needs no record or table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error_codes.h"
#include "core/pack_item.h"

// Instruction texts to item lists, and every parse error with its log text.

namespace {

// One expected item; the fields are compared in this order against the parsed item at the same
// position.
struct ExpectedItem {
    int typeIndex;
    int pointerKind;
    // Keeps dimensions unparsed, as in `value(rowCnt)(reslen)`, and for a `%` item holds the whole
    // selector up to the semicolon.
    std::string name;
    // Filled only for a `?` item, with the name of the member that gives the type: `?type
    // *inOutStruct` yields "type".
    std::string textValue;
};

struct GoodCase {
    const char* text;
    std::vector<ExpectedItem> items;
};

TEST(PackParse, StatementsBecomeItems) {
    // Empty statements yield no items, so "  ;; " gives an empty list. A `*` needs no blanks
    // around it, while `$` and `#` select two other pointer kinds.
    const std::vector<GoodCase> cases = {
        {"", {}},
        {"  ;; ", {}},
        {"str type[HEADER_TYPE_LEN]; int msgLen;",
         {{PACK_STR_TYPE, NON_POINTER, "type[HEADER_TYPE_LEN]", ""}, {PACK_INT_TYPE, NON_POINTER, "msgLen", ""}}},
        {"int count; struct *RErrMsg_PI[count];",
         {{PACK_INT_TYPE, NON_POINTER, "count", ""}, {PACK_STRUCT_TYPE, A_POINTER, "RErrMsg_PI[count]", ""}}},
        {"str *value(rowCnt)(reslen);", {{PACK_STR_TYPE, A_POINTER, "value(rowCnt)(reslen)", ""}}},
        {"str *label; piStr *type; ?type *inOutStruct;",
         {{PACK_STR_TYPE, A_POINTER, "label", ""},
          {PACK_PI_STR_TYPE, A_POINTER, "type", ""},
          {PACK_DEPENDENT_TYPE, A_POINTER, "inOutStruct", "type"}}},
        {"int*rsComm;struct*X_PI;",
         {{PACK_INT_TYPE, A_POINTER, "rsComm", ""}, {PACK_STRUCT_TYPE, A_POINTER, "X_PI", ""}}},
        {"str $collName; char # buf(n); bin\t*b;",
         {{PACK_STR_TYPE, NO_FREE_POINTER, "collName", ""},
          {PACK_CHAR_TYPE, NO_PACK_POINTER, "buf(n)", ""},
          {PACK_BIN_TYPE, A_POINTER, "b", ""}}},
        {"int nvalue; %   aclass:3,6,9 = str *value[nvalue]:default= char *value(nvalue); double d;",
         {{PACK_INT_TYPE, NON_POINTER, "nvalue", ""},
          {PACK_INT_DEPENDENT_TYPE, NON_POINTER, "aclass:3,6,9 = str *value[nvalue]:default= char *value(nvalue)", ""},
          {PACK_DOUBLE_TYPE, NON_POINTER, "d", ""}}},
    };
    for (const GoodCase& c : cases) {
        ParsedItems items;
        ASSERT_EQ(parsePackInstruct(c.text, &items), 0) << c.text;
        // Must stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(items.size(), c.items.size()) << c.text;
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].typeIndex, c.items[i].typeIndex) << c.text << " item " << i;
            EXPECT_EQ(items[i].pointerKind, c.items[i].pointerKind) << c.text << " item " << i;
            EXPECT_EQ(std::string(items[i].name), c.items[i].name) << c.text << " item " << i;
            EXPECT_EQ(std::string(items[i].textValue), c.items[i].textValue) << c.text << " item " << i;
        }
    }
}

struct BadCase {
    const char* text;
    const char* log;
};

TEST(PackParse, ErrorsAreLoggedWithTheirText) {
    // Each message quotes the complete instruction text, not just the failing statement. A
    // misplaced `$` is reported with the wording for `*`.
    const BadCase cases[] = {
        {"int a; int b", "parsePackInstruct: Pack Instruction int a; int b not properly terminated"},
        {"int a; % k:1=int x", "parsePackInstruct: Pack Instruction int a; % k:1=int x not properly terminated"},
        {"long a;", "parsePackInstruct: packTypeLookup failed for long in long a;"},
        {"int ;", "parsePackInstruct: No varName for int ;"},
        {"? ;", "parsePackInstruct: ? No variable following ? for ? ;"},
        {"?", "parsePackInstruct: ? No variable following ? for ?"},
        {"int ?t x;", "parsePackInstruct: ? position error for int ?t x;"},
        {"int a %;", "parsePackInstruct: % position error for int a %;"},
        {"* int a;", "parsePackInstruct: * position error for * int a;"},
        {"int a *;", "parsePackInstruct: * position error for int a *;"},
        {"int a $;", "parsePackInstruct: * position error for int a $;"},
        {"int a b;", "parsePackInstruct: too many string around b in int a b;"},
    };
    for (const BadCase& c : cases) {
        ParsedItems items;
        // Only one stderr capture can be active at a time, so each row ends its own before the
        // next begins.
        testing::internal::CaptureStderr();
        int status = parsePackInstruct(c.text, &items);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, SYS_PACK_INSTRUCT_FORMAT_ERR) << c.text;
        // Searches instead of comparing whole logs, so other output around the message does not
        // matter.
        EXPECT_NE(log.find(std::string("ERROR: ") + c.log), std::string::npos) << c.text << "\n" << log;
    }
}

}  // namespace
