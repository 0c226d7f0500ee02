/*
 * Describes the same records twice, as C structs and as pack instructions, and checks that
 * computeRecordLayout() derives from the instructions the offsets, size and alignment that
 * offsetof, sizeof and alignof report. Any change to a struct needs the same change in testTable.
 * The remaining tests cover a record whose size is open-ended and records that cannot be laid out
 * at all.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/error_codes.h"
#include "core/pack_layout.h"

// The walk's layout agrees with the compiler's for the shapes that matter:
// holes before 64-bit members, nested records with their own alignment and
// trailing padding, arrays of records, pointers of every kind.

namespace {

struct Pair {
    int count;
    char** keys;
    char** values;
};

struct Tail {
    long long big;
    int small;
};

struct Cell {
    int attriInx;
    int reslen;
    char* value;
};

// The order of members forces padding. With 8-byte alignment for 64-bit members, a sits at 0, b at
// 8, c at 16, d at 20 after one byte of padding, and pair at 24.
struct Holes {
    int a;
    long long b;
    char c[3];
    int d;
    Pair pair;
    char e;
    Tail tails[2];
    char f;
    Cell cells[3];
    void* dependent;
    void* selected;
    int g[2];
};

// The single char in front makes the position of holes depend on the alignment of the nested
// record, which is that of its widest member.
struct Nested {
    char tag;
    Holes holes;
};

// Both choices for selected are pointers, so its place does not depend on the value of a.
// OBJID_DIM is a named size that has to come out as 2 to match g.
const PackItem testTable[] = {
    {"Pair_PI", "int count; str *keys[count]; str *values[count];"},
    {"Tail_PI", "double big; int small;"},
    {"Cell_PI", "int attriInx; int reslen; str *value(rows)(reslen);"},
    {"Holes_PI",
     "int a; double b; char c[3]; int d; struct Pair_PI; char e; struct Tail_PI[2]; char f; struct Cell_PI[3]; "
     "?t *dependent; % a:1=int *selected:default=str *selected; int g[OBJID_DIM];"},
    {"Nested_PI", "char tag; struct Holes_PI;"},
    {"Text_PI", "int n; str text;"},
    {"Varying_PI", "int n; char c[n];"},
    {"Orphan_PI", "int n; struct Nowhere_PI;"},
    {"PACK_TABLE_END_PI", nullptr},
};

using Members = std::vector<std::pair<std::string, size_t>>;

TEST(PackLayout, MatchesTheCompiler) {
    RecordLayout holes;
    ASSERT_EQ(computeRecordLayout("Holes_PI", testTable, &holes), 0);
    // A nested record has no member name in the instruction, so it is listed under its instruction
    // name, and an array of records gives one entry at its first element.
    const Members expected = {
        {"a", offsetof(Holes, a)},
        {"b", offsetof(Holes, b)},
        {"c", offsetof(Holes, c)},
        {"d", offsetof(Holes, d)},
        {"Pair_PI", offsetof(Holes, pair)},
        {"e", offsetof(Holes, e)},
        {"Tail_PI", offsetof(Holes, tails)},
        {"f", offsetof(Holes, f)},
        {"Cell_PI", offsetof(Holes, cells)},
        {"dependent", offsetof(Holes, dependent)},
        {"selected", offsetof(Holes, selected)},
        {"g", offsetof(Holes, g)},
    };
    EXPECT_EQ(holes.members, expected);
    EXPECT_EQ(holes.size, sizeof(Holes));
    EXPECT_EQ(holes.align, alignof(Holes));
    EXPECT_FALSE(holes.variableSize);

    RecordLayout nested;
    ASSERT_EQ(computeRecordLayout("Nested_PI", testTable, &nested), 0);
    EXPECT_EQ(nested.members, (Members{{"tag", 0}, {"Holes_PI", offsetof(Nested, holes)}}));
    EXPECT_EQ(nested.size, sizeof(Nested));
}

TEST(PackLayout, UnboundedStringMakesTheSizeVariable) {
    RecordLayout text;
    ASSERT_EQ(computeRecordLayout("Text_PI", testTable, &text), 0);
    EXPECT_TRUE(text.variableSize);
    // Characters need no alignment, so text follows the four-byte n directly.
    EXPECT_EQ(text.members, (Members{{"n", 0}, {"text", 4}}));
}

// c[n] depends on a value in the record, Orphan_PI refers to a record that the table lacks, and
// Absent_PI is itself not in the table. The first has its own status; the other two share one.
TEST(PackLayout, RefusesWhatItCannotPlace) {
    RecordLayout layout;
    testing::internal::CaptureStderr();
    EXPECT_EQ(computeRecordLayout("Varying_PI", testTable, &layout), SYS_PACK_INSTRUCT_FORMAT_ERR);
    EXPECT_EQ(computeRecordLayout("Orphan_PI", testTable, &layout), SYS_UNMATCH_PACK_INSTRUCTI_NAME);
    EXPECT_EQ(computeRecordLayout("Absent_PI", testTable, &layout), SYS_UNMATCH_PACK_INSTRUCTI_NAME);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("computeRecordLayout: the place of c[n] depends on values in the record"), std::string::npos);
}

}  // namespace
