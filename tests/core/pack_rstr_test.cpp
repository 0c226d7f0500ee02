/*
 * Checks the bounded string helpers rstrcpy and rstrcat: what fits is written and dest returned,
 * what does not fit gives nullptr, a log line and an unchanged dest.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/pack.h"

namespace {

TEST(PackRstr, CopiesOnlyWhatFits) {
    struct Case {
        const char* src;
        int maxLen;
        bool fits;
    };
    // maxLen counts the terminator: "abc" needs 4, and even "" needs 1. A limit of -1 must be
    // refused and not turn into a huge unsigned size.
    const Case cases[] = {{"abc", 4, true}, {"abc", 3, false}, {"", 1, true}, {"", 0, false}, {"abc", -1, false}};
    for (const Case& c : cases) {
        // The filler makes a partial write visible when the copy is refused.
        char dest[8] = "zzzzzzz";
        testing::internal::CaptureStderr();
        char* result = rstrcpy(dest, c.src, c.maxLen);
        std::string log = testing::internal::GetCapturedStderr();
        if (c.fits) {
            EXPECT_EQ(result, dest);
            EXPECT_STREQ(dest, c.src);
            EXPECT_EQ(log, "");
        } else {
            EXPECT_EQ(result, nullptr);
            EXPECT_STREQ(dest, "zzzzzzz");
            std::string expected = "rstrcpy not enough space in dest, slen:" + std::to_string(strlen(c.src)) +
                                   ", maxLen:" + std::to_string(c.maxLen);
            EXPECT_NE(log.find(expected), std::string::npos) << log;
        }
    }
}

TEST(PackRstr, AppendsOnlyWhatFits) {
    char dest[8] = "ab";
    // Here the limit covers the whole result: 2 + 2 characters and the terminator are exactly 5.
    // Appending "e" would need 6.
    EXPECT_EQ(rstrcat(dest, "cd", 5), dest);
    EXPECT_STREQ(dest, "abcd");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rstrcat(dest, "e", 5), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(dest, "abcd");
    EXPECT_NE(log.find("rstrcat not enough space in dest, slen:1, dlen:4, maxLen:5"), std::string::npos) << log;
    EXPECT_EQ(rstrcpy(nullptr, "a", 4), nullptr);
    EXPECT_EQ(rstrcat(dest, nullptr, 8), nullptr);
}

}  // namespace
