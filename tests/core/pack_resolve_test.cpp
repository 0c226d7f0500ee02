/*
 * Packs short item texts through packStruct and checks the status, the bytes and the error log
 * that come back. packWith builds a small table around the text under test, captures stderr during
 * the call and returns all three results, so the tests can be lists of cases. One list holds
 * malformed texts that have to fail with a given message, one the ways an array length is found,
 * one the choice among selector alternatives. Records are plain memory whose layout has to match
 * the text, since packStruct gets no other description of them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/error_codes.h"
#include "core/pack.h"

// Item resolution as the engine meets it while packing: dimensions, the
// integer rule, `?` types and `%` selectors.

namespace {

struct Packed {
    int status;
    std::string bytes;
    std::string log;
};

// Packs the record at `record` with the one-row table {T_PI: text}, plus
// Child_PI for nested cases.
Packed packWith(const char* text, const void* record, const char* childText = "int v[n];", int protocol = PROT_NATIVE) {
    const PackItem table[] = {{"T_PI", text}, {"Child_PI", childText}, {"PACK_TABLE_END_PI", nullptr}};
    BytesBuf* out = nullptr;
    // Capture begins and ends inside this call because gtest allows one stderr capture at a time,
    // so a caller must not hold its own.
    testing::internal::CaptureStderr();
    int status = packStruct(record, &out, "T_PI", table, 0, protocol);
    Packed result{status, {}, testing::internal::GetCapturedStderr()};
    // bytes stays empty when out is null. The copy uses buflen because packed ints hold zero
    // bytes.
    if (out != nullptr) {
        result.bytes.assign(static_cast<const char*>(out->buf), static_cast<size_t>(out->buflen));
        freeBBuf(out);
    }
    return result;
}

struct ErrorCase {
    const char* text;
    const char* log;
};

TEST(PackResolve, DimensionErrorsNameTheItem) {
    const ErrorCase cases[] = {
        {"int a[[2]];", "resolveDepInArray: double [ for a[[2]]"},
        {"int *a([2]);", "resolveDepInArray: got ( inside [ for a([2])"},
        {"int a];", "resolveDepInArray: Got } without [ for a]"},
        {"int a[];", "resolveDepInArray: Got } without [ for a[]"},
        {"int *a(2];", "resolveDepInArray: got ( inside ] for a(2]"},
        {"int a[2(;", "resolveDepInArray: Got } without [ for a[2("},
        {"int *a[2]x(3);", "resolveDepInArray: Got } without [ for a[2]x(3)"},
        {"int *a((2));", "resolveDepInArray: got double ( for a((2))"},
        {"int *a);", "resolveDepInArray: Got ) without ( for a)"},
        {"int *a();", "resolveDepInArray: Got ) without ( for a()"},
        {"int a[2);", "resolveDepInArray: got [ inside ) for a[2)"},
        {"char a[1][1][1][1][1][1][1][1][1][1][1][1][1][1][1][1][1][1][1][1][1];",
         "resolveDepInArray: dimension of a[1][1][1][1][1][1][1][1][1][1][1][1][1][1][1][1][1][1][1][1][1] larger "
         "than 20"},
        {"int a[nothing];", "resolveDepInArray: resolveIntInItem error for a[nothing]"},
        {"int a[99999999999];", "resolveDepInArray: resolveIntInItem error for a[99999999999]"},
        {"piStr t[8]; ?t *x;", "resolveStrInItem: Cannot resolve t in x"},
        {"?missing *x;", "resolveStrInItem: Cannot resolve missing in x"},
        {"int k; % k;", "resolveIntDepItem: end reached while parsing for key: k"},
        {"% nokey:1=int x;", "resolveIntDepItem: resolveIntInItem error for nokey"},
        {"int k; % k:1=int x:2=int y;", "resolveIntDepItem: end reached with no PIk:1=int x:2=int y"},
        {"int k; % k:0=int x x;", "resolveIntDepItem: parsePackFormat error for =int x x"},
    };
    // All zeros, so k reads as 0 in the selector cases: alternatives 1 and 2 find no match, while
    // `k:0=int x x` is chosen and then fails on its own text.
    char record[256] = {};
    for (const ErrorCase& c : cases) {
        Packed result = packWith(c.text, record);
        EXPECT_EQ(result.status, SYS_PACK_INSTRUCT_FORMAT_ERR) << c.text;
        EXPECT_NE(result.log.find(std::string("ERROR: ") + c.log), std::string::npos) << c.text << "\n" << result.log;
    }
}

// With n = 3, c[n][2] packs 3 * 2 = 6 chars after the 4 bytes of n.
TEST(PackResolve, IntegerRuleTakesDigitsThenEarlierIntsThenConstants) {
    struct Case {
        const char* text;
        int firstInt;
        size_t packedLen;
    };
    const Case cases[] = {
        {"int n; char c[3];", 7, 4 + 3},
        {"int n; char c[n];", 7, 4 + 7},
        {"int n; char c[OBJID_DIM];", 7, 4 + 2},
        {"int NAME_LEN; char c[NAME_LEN];", 5, 4 + 5},  // an earlier int wins over the constant
        {"int n; char c[n][2];", 3, 4 + 6},
        {"int n; char c[n];", -3, 4},           // negative counts as 0
        {"int n; struct Child_PI;", 2, 4 + 8},  // the child finds n in its parent
    };
    for (const Case& c : cases) {
        // The ints after the first serve as the array's data. Their zero bytes count too: with n =
        // 7 the char array still packs 7 bytes, so the length rules and not a NUL.
        int32_t record[8] = {c.firstInt, 1, 2, 3, 4};
        Packed result = packWith(c.text, record);
        ASSERT_EQ(result.status, 0) << c.text << result.log;
        EXPECT_EQ(result.bytes.size(), c.packedLen) << c.text;
    }
}

TEST(PackResolve, SelectorAlternativesAndDefault) {
    struct Case {
        int key;
        const char* expected;
    };
    const char* text = "int k; % k: 1, 2 = char c[1] : 3 = char c[2] : default = char c[3];";
    const Case cases[] = {{1, "\0\0\0\1A"}, {2, "\0\0\0\2A"}, {3, "\0\0\0\3AB"}, {4, "\0\0\0\4ABC"}, {-1, nullptr}};
    for (const Case& c : cases) {
        // Same shape as the text: k at offset 0 and c right behind it at offset 4, whichever
        // alternative is taken.
        struct {
            int k;
            char c[4];
        } record{c.key, {'A', 'B', 'C', 'D'}};
        Packed result = packWith(text, &record);
        ASSERT_EQ(result.status, 0) << c.key << result.log;
        if (c.expected == nullptr) {
            // A negative key counts as 0, which only the default matches.
            EXPECT_EQ(result.bytes.substr(4), "ABC");
        } else {
            // The length is passed since the expected bytes hold NULs: 4 for the key, plus 2 chars
            // for key 3, 3 for key 4 and 1 for keys 1 and 2.
            EXPECT_EQ(result.bytes, std::string(c.expected, 4 + (c.key == 3 ? 2 : c.key == 4 ? 3 : 1)));
        }
    }
}

}  // namespace
