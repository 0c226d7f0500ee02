// The text form that lets PostgreSQL text columns hold names of any bytes.
#include <gtest/gtest.h>

#include "server/catalogue/postgres_text.h"

namespace {

std::string bytesOf(const std::string& text) {
    std::string out;
    return fromPostgresText(text, out) ? out : text;
}

TEST(PostgresText, EveryNameComesBackByteForByte) {
    const std::string cases[] = {
        "plain/ascii name_%.txt",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // UTF-8: kept as it is
        "caf\xe9",                                    // Latin-1
        std::string("zero\0byte", 9),
        "\x80 lone continuation, \xc3 cut short",
        "\xc0\xaf overlong, \xed\xa0\x80 surrogate, \xf4\x90\x80\x80 past the last character",
        "\xf4\x8f\xbd\x81 a character of the escapes, \xf4\x8f\xbc cut short",
    };
    for (const std::string& name : cases) {
        const std::string text = toPostgresText(name);
        EXPECT_EQ(text.find('\0'), std::string::npos) << name;
        EXPECT_EQ(bytesOf(text), name) << name;
    }
}

TEST(PostgresText, UnicodeAndAsciiAreWrittenAsTheyAre) {
    for (const std::string name : {"/Z/home/alice/a b%_", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"}) {
        EXPECT_EQ(toPostgresText(name), name);
        std::string out = "untouched";
        EXPECT_FALSE(fromPostgresText(name, out));
        EXPECT_EQ(out, "untouched");
    }
}

TEST(PostgresText, PathsKeepTheirPrefixes) {
    // Tree ranges compare a collection's text form plus "/" with its children's.
    const std::string parent = "/Z/home/\xe9t\xe9";
    for (const std::string child : {"x", "\xff", "\xc3\xa9"})
        EXPECT_EQ(toPostgresText(parent + "/" + child).rfind(toPostgresText(parent) + "/", 0), 0u) << child;
}

}  // namespace
