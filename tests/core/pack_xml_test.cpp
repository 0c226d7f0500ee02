/*
 * Feeds literal XML to unpackStruct and checks the status, the record it builds and the text it
 * logs. Each test goes through unpackXml, which reads against a small local instruction table,
 * then casts the untyped record to a struct declared here. Those structs must therefore keep the
 * layout their instructions describe. A successful test releases its record with freeStruct under
 * the same name and table, while failing input must leave the record null.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/pack.h"

// Reading of XML input: tags, optional elements, byte values and their
// length checks.

namespace {

// Serves both Bytes_PI and Bin_PI, whose instructions differ only in the element type of buf.
struct Bytes {
    int buflen;
    char* buf;
    int after;
};

struct Names {
    char* first;
    char* second;
    int after;
};

// The int buflen must come before buf, which takes its size from it. The end row closes the table
// and has to stay last.
const PackItem testTable[] = {
    {"Bytes_PI", "int buflen; char *buf(buflen); int after;"},
    {"Bin_PI", "int buflen; bin *buf(buflen); int after;"},
    {"Names_PI", "str *first; str *second; int after;"},
    {"PACK_TABLE_END_PI", nullptr},
};

// The caller owns record when it is not null.
struct Outcome {
    int status;
    void* record;
    std::string log;
};

Outcome unpackXml(const std::string& xml, const char* name) {
    Outcome outcome{0, nullptr, {}};
    // Verbosity outlives the call, so the old level is put back for later tests.
    int saved = getLogVerbosity();
    // Short input is only logged as a notice yet still succeeds, so a stricter level would hide
    // text the tests look for.
    setLogVerbosity(LOG_NOTICE);
    testing::internal::CaptureStderr();
    outcome.status = unpackStruct(xml.data(), static_cast<int>(xml.size()), &outcome.record, name, testTable, PROT_XML);
    outcome.log = testing::internal::GetCapturedStderr();
    setLogVerbosity(saved);
    return outcome;
}

// The reader must not give the text of second to the missing first.
TEST(PackXml, AbsentElementsAreNullPointers) {
    Outcome o = unpackXml("<Names_PI>\n<second>b</second>\n<after>7</after>\n</Names_PI>\n", "Names_PI");
    ASSERT_EQ(o.status, 0) << o.log;
    auto* names = static_cast<Names*>(o.record);
    EXPECT_EQ(names->first, nullptr);
    EXPECT_STREQ(names->second, "b");
    EXPECT_EQ(names->after, 7);
    freeStruct(o.record, "Names_PI", testTable);
}

TEST(PackXml, TextAroundTagsIsSkipped) {
    Outcome o = unpackXml("junk <Names_PI>\n  <first>a</first>\n  <after>3</after>\n  </Names_PI>", "Names_PI");
    ASSERT_EQ(o.status, 0) << o.log;
    EXPECT_STREQ(static_cast<Names*>(o.record)->first, "a");
    EXPECT_EQ(static_cast<Names*>(o.record)->after, 3);
    freeStruct(o.record, "Names_PI", testTable);
}

// A count of 0 gives a null buf, but its element must still be read past, or the reader would meet
// buf where it expects after.
TEST(PackXml, ZeroCountConsumesTheEmptyElement) {
    Outcome o = unpackXml("<Bytes_PI>\n<buflen>0</buflen>\n<buf></buf>\n<after>9</after>\n</Bytes_PI>\n", "Bytes_PI");
    ASSERT_EQ(o.status, 0) << o.log;
    auto* bytes = static_cast<Bytes*>(o.record);
    EXPECT_EQ(bytes->buf, nullptr);
    EXPECT_EQ(bytes->after, 9);
    freeStruct(o.record, "Bytes_PI", testTable);
}

TEST(PackXml, ByteValuesAndTheirLengths) {
    struct Case {
        const char* name;
        const char* xml;
        int status;
        const char* log;
        const char* bytes;  // expected first bytes of buf on success
    };
    // Both encodings carry two bytes. A larger buflen succeeds with zero padding and a notice,
    // while a buflen of 1 is an error. The last case has base64 padding in the middle of the
    // value.
    const Case cases[] = {
        {"Bytes_PI", "<Bytes_PI>\n<buflen>4</buflen>\n<buf>ab</buf>\n<after>1</after>\n</Bytes_PI>\n", 0,
         "NOTICE: unpackXmlCharToOutPtr: required len 4 != 2 from input", "ab\0\0"},
        {"Bytes_PI", "<Bytes_PI>\n<buflen>1</buflen>\n<buf>ab</buf>\n<after>1</after>\n</Bytes_PI>\n",
         USER_PACKSTRUCT_INPUT_ERR, "ERROR: unpackXmlCharToOutPtr: input buf(buflen) of 2 bytes is longer than 1",
         nullptr},
        {"Bin_PI", "<Bin_PI>\n<buflen>3</buflen>\n<buf>YWI=</buf>\n<after>1</after>\n</Bin_PI>\n", 0,
         "NOTICE: unpackXmlCharToOutPtr: required len 3 != 2 from base64_decode", "ab\0"},
        {"Bin_PI", "<Bin_PI>\n<buflen>1</buflen>\n<buf>YWI=</buf>\n<after>1</after>\n</Bin_PI>\n",
         BASE64_BUFFER_OVERFLOW, "ERROR: unpackXmlCharToOutPtr: base64_decode of buf(buflen) failed", nullptr},
        {"Bin_PI", "<Bin_PI>\n<buflen>3</buflen>\n<buf>YQ==YQ==</buf>\n<after>1</after>\n</Bin_PI>\n",
         BASE64_INVALID_PACKET, "ERROR: unpackXmlCharToOutPtr: base64_decode of buf(buflen) failed", nullptr},
    };
    for (const Case& c : cases) {
        Outcome o = unpackXml(c.xml, c.name);
        EXPECT_EQ(o.status, c.status) << c.xml;
        EXPECT_NE(o.log.find(c.log), std::string::npos) << c.xml << "\n" << o.log;
        if (c.bytes == nullptr) {
            EXPECT_EQ(o.record, nullptr);
            continue;
        }
        ASSERT_NE(o.record, nullptr);
        auto* bytes = static_cast<Bytes*>(o.record);
        // Compares buflen bytes rather than a C string, so the zero padding is checked too.
        EXPECT_EQ(memcmp(bytes->buf, c.bytes, static_cast<size_t>(bytes->buflen)), 0) << c.xml;
        freeStruct(o.record, c.name, testTable);
    }
}

TEST(PackXml, ValueEndsAtTheFirstEndTagOfItsName) {
    struct Case {
        const char* value;  // raw text between <first> and the end tags
        const char* plain;
    };
    // Only the complete end tag closes the value: other tags and a cut-off one stay as text,
    // entities are decoded, and empty content gives an empty string, not null.
    const Case cases[] = {
        {"a<b", "a<b"},
        {"<second>x</second>", "<second>x</second>"},
        {"x</firs>y", "x</firs>y"},
        {"x</first", "x</first"},
        {"</>&lt;", "</><"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string xml = std::string("<Names_PI>\n<first>") + c.value +
                          "</first>\n<second>s</second>\n<after>2</after>\n</Names_PI>\n";
        Outcome o = unpackXml(xml, "Names_PI");
        ASSERT_EQ(o.status, 0) << xml << "\n" << o.log;
        auto* names = static_cast<Names*>(o.record);
        EXPECT_STREQ(names->first, c.plain) << xml;
        EXPECT_STREQ(names->second, "s") << xml;
        EXPECT_EQ(names->after, 2) << xml;
        freeStruct(o.record, "Names_PI", testTable);
    }
}

TEST(PackXml, MalformedTagsFail) {
    struct Case {
        const char* xml;
        const char* log;
    };
    // In order: a missing outer end tag, a wrong inner one, an absent int (which, unlike a string
    // pointer, is not optional), a wrong record name, and an unknown element.
    const Case cases[] = {
        {"<Names_PI>\n<after>1</after>\n", "ERROR: parseXmlTag: XML end tag error for , expect </Names_PI>"},
        {"<Names_PI>\n<after>1</aft>\n</Names_PI>\n", "ERROR: parseXmlTag: XML end tag error for 1</aft>"},
        {"<Names_PI>\n<first>a</first>\n</Names_PI>\n", "ERROR: unpackStruct: XML input of Names_PI is malformed"},
        {"<Other_PI>\n</Other_PI>\n", "ERROR: unpackStruct: XML input of Names_PI is malformed"},
        {"<Names_PI>\n<after>1</after>\n<extra>2</extra>\n</Names_PI>\n",
         "ERROR: parseXmlTag: XML end tag error for <extra>2</extra>"},
    };
    for (const Case& c : cases) {
        Outcome o = unpackXml(c.xml, "Names_PI");
        EXPECT_EQ(o.status, SYS_PACK_INSTRUCT_FORMAT_ERR) << c.xml;
        EXPECT_EQ(o.record, nullptr);
        EXPECT_NE(o.log.find(c.log), std::string::npos) << c.xml << "\n" << o.log;
    }
}

}  // namespace
