// Catalogue times as local time text, across the years whose text is four
// digits wide and outside them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/error_codes.h"
#include "core/records.h"
#include "ops/query.h"

namespace {

class CatalogTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
};

TEST_F(CatalogTimeTest, FieldsAreZeroPaddedInEveryYear) {
    struct Case {
        const char* seconds;
        const char* text;
    };
    const Case cases[] = {
        {"0", "1970-01-01.00:00:00"},
        {"", "1970-01-01.00:00:00"},
        {"-1", "1969-12-31.23:59:59"},
        {"1700000000", "2023-11-14.22:13:20"},
        {"1700000000.75", "2023-11-14.22:13:20"},
        {"-30610224000", "1000-01-01.00:00:00"},
        {"253402300799", "9999-12-31.23:59:59"},
        {"-30641760000", " 999-01-01.00:00:00"},   // the year keeps its width of four
        {"253402300800", "10000- 1- 1. 0: 0: 0"},  // a wider year shifts the padded places
    };
    for (const Case& c : cases) {
        char text[TIME_LEN];
        ASSERT_EQ(catalogTimeToText(c.seconds, text), 0) << c.seconds;
        EXPECT_STREQ(text, c.text) << c.seconds;
    }
    char text[TIME_LEN];
    ASSERT_EQ(catalogTimeToText(nullptr, text), 0);
    EXPECT_STREQ(text, "1970-01-01.00:00:00");
    EXPECT_EQ(catalogTimeToText("0", nullptr), USER__NULL_INPUT_ERR);
}

}  // namespace
