/*
 * Tests the output side of packing: extendPackedOutput() directly, then whole records through
 * packStruct(), unpackStruct(), copyStruct() and the free functions. Holder and its instruction
 * combine a "*" pointer, a "$" pointer and a counted array, so one record shows which pointees are
 * freed after packing and which are copied. Two tests read stdout to check the XML trace; they
 * change the process-wide log verbosity and put it back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/pack.h"
#include "core/records.h"

// Output growth, pack flags, deep copies and the generic free.

namespace {

TEST(PackOutput, GrowthFollowsTheDoublingRule) {
    struct Case {
        int used;
        int capacity;
        int extra;
        int newCapacity;
    };
    // The needed size is used plus extra. Growing from 10000 by 500 needs 10500, so 10240 doubles
    // to 20480; needing 5100 with capacity 1000 exceeds the doubled 2000, so the result is 5100 +
    // 10240 = 15340. The fourth case fills the capacity exactly and must not reallocate.
    const Case cases[] = {
        {0, 0, 100, 100 + 10240},                   // doubling 0 is not enough
        {10000, 10240, 500, 20480},                 // doubles
        {100, 1000, 5000, 5100 + 10240},            // double still too small
        {10, 1000, 990, 1000},                      // fits: nothing moves
        {1048000, 1048600, 1000, 1049000 + 10240},  // above 1 MiB: needed + 10240
    };
    for (const Case& c : cases) {
        PackedBuf packed{{c.used, nullptr}, c.capacity, 0, nullptr};
        packed.bBuf.buf = c.capacity > 0 ? malloc(static_cast<size_t>(c.capacity)) : nullptr;
        // Marks the used part so that the check on its last byte shows that growing kept the
        // contents.
        if (c.used > 0) memset(packed.bBuf.buf, 'u', static_cast<size_t>(c.used));
        void* before = packed.bBuf.buf;
        void* cursor = nullptr;
        ASSERT_EQ(extendPackedOutput(&packed, c.extra, &cursor), 0);
        EXPECT_EQ(packed.capacity, c.newCapacity) << c.used << "+" << c.extra;
        EXPECT_EQ(cursor, static_cast<char*>(packed.bBuf.buf) + c.used);
        if (c.newCapacity == c.capacity) {
            EXPECT_EQ(packed.bBuf.buf, before);
        }
        const char* bytes = static_cast<const char*>(packed.bBuf.buf);
        if (c.used > 0) {
            EXPECT_EQ(bytes[c.used - 1], 'u');
        }
        if (c.newCapacity != c.capacity) {
            // The added space must be zeroed right up to its last byte.
            EXPECT_EQ(bytes[c.newCapacity - 1], '\0');
        }
        free(packed.bBuf.buf);
    }
}

struct Holder {
    char* text;
    char* kept;
    int count;
    int* values;
};

// "*text" and "$kept" differ in ownership: FREE_AFTER_PACK frees the first and leaves the second
// to the caller.
const PackItem testTable[] = {
    {"Holder_PI", "str *text; str $kept; int count; int *values(count);"},
    {"Big_PI", "int n; char *bytes(n);"},
    {"PACK_TABLE_END_PI", nullptr},
};

TEST(PackOutput, LargeRecordsGrowTheOutput) {
    struct {
        int n;
        char* bytes;
    } big{3 << 20, nullptr};
    std::string data(static_cast<size_t>(big.n), 'q');
    big.bytes = data.data();
    BytesBuf* out = nullptr;
    ASSERT_EQ(packStruct(&big, &out, "Big_PI", testTable, 0, PROT_NATIVE), 0);
    // Four bytes for n and then 3 << 20 = 3145728 data bytes, far above the 1 MiB point where the
    // growth rule changes.
    EXPECT_EQ(out->buflen, 4 + big.n);
    EXPECT_EQ(static_cast<char*>(out->buf)[out->buflen - 1], 'q');
    void* back = nullptr;
    ASSERT_EQ(unpackStruct(out->buf, out->buflen, &back, "Big_PI", testTable, PROT_NATIVE), 0);
    freeBBuf(out);
    freeStruct(back, "Big_PI", testTable);
}

TEST(PackOutput, FreeAfterPackFreesStarPointeesOnly) {
    char kept[] = "stays";
    // text and values come from malloc because packing will free them. kept is a stack array, so
    // an attempt to free it would be an error.
    Holder holder{strdup("goes"), kept, 2, static_cast<int*>(malloc(2 * sizeof(int)))};
    holder.values[0] = 5;
    holder.values[1] = 6;
    BytesBuf* out = nullptr;
    // The sanitizer build reports a leak or a double free if this is wrong.
    ASSERT_EQ(packStruct(&holder, &out, "Holder_PI", testTable, FREE_AFTER_PACK, PROT_NATIVE), 0);
    // The 23 bytes are 5 for "goes" and 6 for "stays" with their terminators, then 4 for the count
    // and 4 for each of the two values, high byte first. The explicit length keeps the embedded
    // zeros.
    EXPECT_EQ(std::string(static_cast<char*>(out->buf), static_cast<size_t>(out->buflen)),
              std::string("goes\0stays\0\0\0\0\2\0\0\0\5\0\0\0\6", 23));
    EXPECT_STREQ(kept, "stays");
    freeBBuf(out);
}

TEST(PackOutput, CopyIsDeepAndFreeReleasesEverything) {
    int values[] = {7, 8, 9};
    char text[] = "copied";
    char kept[] = "also copied";
    // The source lives entirely on the stack, so freeing the copy is valid only if it shares no
    // pointer with the source. That includes kept, which freeStruct releases in the copy.
    Holder holder{text, kept, 3, values};
    void* copy = nullptr;
    ASSERT_EQ(copyStruct(&holder, &copy, "Holder_PI", testTable), 0);
    auto* result = static_cast<Holder*>(copy);
    EXPECT_NE(result->text, text);
    EXPECT_STREQ(result->text, "copied");
    EXPECT_STREQ(result->kept, "also copied");
    ASSERT_EQ(result->count, 3);
    EXPECT_NE(result->values, values);
    EXPECT_EQ(result->values[2], 9);
    freeStruct(copy, "Holder_PI", testTable);

    Holder onStack{};
    freeStructMembers(&onStack, "Holder_PI", testTable);  // null members are fine
    freeStruct(nullptr, "Holder_PI", testTable);
}

TEST(PackOutput, VerboseXmlPackingPrintsTheText) {
    int values[] = {1};
    char text[] = "t";
    Holder holder{text, text, 1, values};
    // Verbosity outlives the test, so it is saved here and restored at the end. Level 8 must print
    // nothing; level 9 is the first that prints.
    int saved = getLogVerbosity();
    for (int verbosity : {8, 9}) {
        setLogVerbosity(verbosity);
        BytesBuf* out = nullptr;
        testing::internal::CaptureStdout();
        ASSERT_EQ(packStruct(&holder, &out, "Holder_PI", testTable, 0, PROT_XML), 0);
        std::string printed = testing::internal::GetCapturedStdout();
        std::string xml(static_cast<char*>(out->buf), static_cast<size_t>(out->buflen));
        EXPECT_EQ(printed, verbosity > 8 ? "packed XML: \n" + xml + "\n" : "");
        freeBBuf(out);
    }
    setLogVerbosity(saved);
}

TEST(PackOutput, VerboseXmlTraceHidesTheLoginResponse) {
    char response[RESPONSE_LEN];
    // The array has no terminator, so its length comes from RESPONSE_LEN. Three S bytes encode in
    // base64 as "U1NT", the text searched for below.
    std::memset(response, 'S', sizeof response);
    char user[] = "alice#demoZone";
    authResponseInp login{response, user};
    int saved = getLogVerbosity();
    setLogVerbosity(LOG_DEBUG1);
    BytesBuf* out = nullptr;
    testing::internal::CaptureStdout();
    ASSERT_EQ(packStruct(&login, &out, "authResponseInp_PI", nullptr, 0, PROT_XML), 0);
    std::string printed = testing::internal::GetCapturedStdout();
    setLogVerbosity(saved);
    std::string xml(static_cast<char*>(out->buf), static_cast<size_t>(out->buflen));
    freeBBuf(out);
    // The packed bytes must still carry the response, or the peer would not get it; just the
    // printed trace leaves it out. The user name shows that the trace was printed at all.
    EXPECT_NE(xml.find("<response>U1NT"), std::string::npos);
    EXPECT_EQ(printed.find("U1NT"), std::string::npos);
    EXPECT_NE(printed.find("<username>alice#demoZone</username>"), std::string::npos);
}

TEST(PackOutput, ConcurrentCallsShareNothing) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            // Thread t holds t + 1 elements equal to t, so thread 2 has {2, 2, 2}. Count, text and
            // last value thus all reveal data that came from another thread.
            std::vector<int> values(static_cast<size_t>(t) + 1, t);
            std::string text = "thread " + std::to_string(t);
            Holder holder{text.data(), text.data(), t + 1, values.data()};
            for (int round = 0; round < 200; ++round) {
                void* copy = nullptr;
                if (copyStruct(&holder, &copy, "Holder_PI", testTable) != 0) {
                    ++failures[static_cast<size_t>(t)];
                    // A failed copy is counted and skipped, since there is no record to compare or
                    // free.
                    continue;
                }
                auto* result = static_cast<Holder*>(copy);
                if (text != result->text || result->count != t + 1 || result->values[t] != t) {
                    ++failures[static_cast<size_t>(t)];
                }
                freeStruct(copy, "Holder_PI", testTable);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Read after the joins; until then each element belongs to its own thread.
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
