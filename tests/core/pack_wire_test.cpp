/*
 * Compares packed records byte for byte with literals in the native and the XML form, then unpacks
 * them and checks the fields. The structs here mirror rows of testTable by hand: the table text
 * drives the walk through memory, so a struct and its row have to change together. Tests go
 * through two helpers, packed, which copies the result into a string and frees the buffer, and
 * unpacked, which hands over a newly built record. The test then owns that record and releases it
 * with free if it is flat, or with freeStruct if it holds pointers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error_codes.h"
#include "core/pack.h"

// Byte-exact wire forms of small records, native and XML.

namespace {

struct Header {
    char type[16];
    int msgLen;
    int errorLen;
    int bsLen;
    int intInfo;
};

struct OneInt {
    int myInt;
};

// The row calls this member double, yet it travels as a 64-bit integer: 1 packs as seven zero
// bytes and a 1.
struct OneLong {
    long long myLong;
};

struct Name {
    char x[64];
};

struct KeyVals {
    int ssLen;
    char** keyWord;
    char** svalue;
};

// value is one block of rowCnt slots, each reslen bytes wide. rowCnt is not here but in the
// enclosing QueryPage, where the packer finds it.
struct Column {
    int attriInx;
    int reslen;
    char* value;
};

// The 50 inline columns have to equal MAX_SQL_ATTR, since all of them are walked whatever attriCnt
// says.
struct QueryPage {
    int rowCnt;
    int attriCnt;
    int continueInx;
    int totalRowCount;
    Column sqlResult[50];
};

// type holds the name of the table row that describes what inOutStruct points to.
struct Param {
    char* label;
    char* type;
    void* inOutStruct;
    void* binBuf;
};

// aclass decides what value is: an array of nvalue string pointers for 3, 6 and 9, a plain block
// of nvalue bytes otherwise.
struct Attribute {
    int aclass;
    int nvalue;
    void* value;
};

struct Side {
    int n;
    char* bytes;
    int after;
};

struct Sized {
    int numThreads;
    long long bytesWritten;
};

// Broken_PI names a child that has no row, which UnknownChildFailsWithItsName depends on. The row
// with the null text ends the table.
const PackItem testTable[] = {
    {"MsgHeader_PI", "str type[HEADER_TYPE_LEN]; int msgLen; int errorLen; int bsLen; int intInfo;"},
    {"OneInt_PI", "int myInt;"},
    {"OneLong_PI", "double myLong;"},
    {"Name_PI", "str x[NAME_LEN];"},
    {"KeyValPair_PI", "int ssLen; str *keyWord[ssLen]; str *svalue[ssLen];"},
    {"SqlResult_PI", "int attriInx; int reslen; str *value(rowCnt)(reslen);"},
    {"GenQueryOut_PI",
     "int rowCnt; int attriCnt; int continueInx; int totalRowCount; struct SqlResult_PI[MAX_SQL_ATTR];"},
    {"STR_PI", "str myStr;"},
    {"MsParam_PI", "str *label; piStr *type; ?type *inOutStruct; struct *BinBytesBuf_PI;"},
    {"BinBytesBuf_PI", "int buflen; bin *buf(buflen);"},
    {"Attr_PI", "int aclass; int nvalue; % aclass:3,6,9 = str *value[nvalue]:default= char *value(nvalue);"},
    {"TransStat_PI", "int numThreads; double bytesWritten;"},
    {"Broken_PI", "int a; struct Nowhere_PI;"},
    {"Side_PI", "int n; char # bytes(n); int after;"},
    {"PACK_TABLE_END_PI", nullptr},
};

// Returns an empty string on failure, so a test that expects one passes status to learn why. A
// failed pack must leave out null, which means there is nothing to free.
std::string packed(const void* record, const char* name, int protocol, int* status = nullptr) {
    BytesBuf* out = nullptr;
    int rc = packStruct(record, &out, name, testTable, 0, protocol);
    if (status != nullptr) *status = rc;
    if (rc < 0) {
        EXPECT_EQ(out, nullptr);
        return {};
    }
    std::string bytes(static_cast<const char*>(out->buf), static_cast<size_t>(out->buflen));
    // XML text has a NUL just past buflen that the length does not count.
    if (protocol == PROT_XML) {
        EXPECT_EQ(static_cast<const char*>(out->buf)[out->buflen], '\0');
    }
    freeBBuf(out);
    return bytes;
}

// T must be the struct that the named row describes, as the cast from void* checks nothing. A
// failed unpack gives null and must not leave a partial record in out.
template <class T>
T* unpacked(const std::string& bytes, const char* name, int protocol, int* status = nullptr) {
    void* out = nullptr;
    int rc = unpackStruct(bytes.data(), static_cast<int>(bytes.size()), &out, name, testTable, protocol);
    if (status != nullptr) *status = rc;
    if (rc < 0) {
        EXPECT_EQ(out, nullptr);
        return nullptr;
    }
    return static_cast<T*>(out);
}

// The length 14 takes in the NUL after the 13 visible characters, because the marker travels with
// its terminator like other strings.
const std::string nullMarker("%@#ANULLSTR$%\0", 14);

TEST(PackWire, HeaderPacksToSevenXmlLines) {
    Header header{};
    strcpy(header.type, "KOLT_CONNECT");
    std::string xml = packed(&header, "MsgHeader_PI", PROT_XML);
    EXPECT_EQ(xml,
              "<MsgHeader_PI>\n"
              "<type>KOLT_CONNECT</type>\n"
              "<msgLen>0</msgLen>\n"
              "<errorLen>0</errorLen>\n"
              "<bsLen>0</bsLen>\n"
              "<intInfo>0</intInfo>\n"
              "</MsgHeader_PI>\n");

    header.msgLen = -5;
    header.intInfo = 702;
    Header* back = unpacked<Header>(packed(&header, "MsgHeader_PI", PROT_XML), "MsgHeader_PI", PROT_XML);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->type, "KOLT_CONNECT");
    EXPECT_EQ(back->msgLen, -5);
    EXPECT_EQ(back->intInfo, 702);
    free(back);
}

TEST(PackWire, NativeNumbersAreBigEndian) {
    OneInt one{1};
    EXPECT_EQ(packed(&one, "OneInt_PI", PROT_NATIVE), std::string("\0\0\0\1", 4));
    OneLong wide{1};
    EXPECT_EQ(packed(&wide, "OneLong_PI", PROT_NATIVE), std::string("\0\0\0\0\0\0\0\1", 8));
    OneLong big{0x0102030405060708LL};
    EXPECT_EQ(packed(&big, "OneLong_PI", PROT_NATIVE), "\x01\x02\x03\x04\x05\x06\x07\x08");
    OneInt negative{-2};
    EXPECT_EQ(packed(&negative, "OneInt_PI", PROT_NATIVE), "\xff\xff\xff\xfe");
}

TEST(PackWire, SixtyFourBigIntegerRoundTrips) {
    // An int followed by a 64-bit member leaves a hole of 4 bytes in memory.
    Sized stat{3, 5000000000LL};
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        Sized* back = unpacked<Sized>(packed(&stat, "TransStat_PI", protocol), "TransStat_PI", protocol);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->numThreads, 3);
        EXPECT_EQ(back->bytesWritten, 5000000000LL);
        free(back);
    }
    // 5000000000 is 0x12a05f200, so its high half is 1 and its low half 2a05f200. The record takes
    // 4 + 8 = 12 bytes on the wire, without the hole.
    EXPECT_EQ(packed(&stat, "TransStat_PI", PROT_NATIVE), std::string("\0\0\0\3\0\0\0\1\x2a\x05\xf2\0", 12));
}

TEST(PackWire, SlotWidthBoundsStrings) {
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        Name name{};
        // 63 characters and the terminator fill the 64-byte slot exactly.
        memset(name.x, 'a', 63);
        int status = 0;
        std::string bytes = packed(&name, "Name_PI", protocol, &status);
        EXPECT_EQ(status, 0);
        if (protocol == PROT_NATIVE) {
            EXPECT_EQ(bytes, std::string(63, 'a') + std::string(1, '\0'));
        }
        // Now the slot is full with no room for a terminator, which counts as an input error and
        // not as a string to be cut.
        memset(name.x, 'a', 64);
        testing::internal::CaptureStderr();
        packed(&name, "Name_PI", protocol, &status);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, USER_PACKSTRUCT_INPUT_ERR);
        EXPECT_NE(log.find("packNonpointerItem: strlen of x[NAME_LEN] > dim size, content: "), std::string::npos);
    }
}

// The backtick is what travels as &apos;, and the decoder turns it back into a backtick. A real
// apostrophe goes through as it is.
TEST(PackWire, XmlEscapesFiveCharactersAndKeepsApostrophe) {
    Name name{};
    strcpy(name.x, "a`b'c&d<e>f\"g");
    std::string xml = packed(&name, "Name_PI", PROT_XML);
    EXPECT_EQ(xml, "<Name_PI>\n<x>a&apos;b'c&amp;d&lt;e&gt;f&quot;g</x>\n</Name_PI>\n");
    Name* back = unpacked<Name>(xml, "Name_PI", PROT_XML);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->x, "a`b'c&d<e>f\"g");
    free(back);
}

// Text before the unknown entity is decoded, and from there on everything is kept as written, even
// the valid &amp; at the end.
TEST(PackWire, UnknownEntityStopsDecoding) {
    Name* back = unpacked<Name>("<Name_PI>\n<x>&lt;&bogus;&amp;</x>\n</Name_PI>\n", "Name_PI", PROT_XML);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->x, "<&bogus;&amp;");
    free(back);
}

TEST(PackWire, XmlSlotCheckCountsPlainCharacters) {
    // 62 escaped ampersands are 62 plain characters: they fit a 64-byte slot.
    std::string value;
    // 63 escapes are 315 characters of XML but 63 plain ones, which with a terminator fill the
    // slot.
    for (int i = 0; i < 63; ++i) value += "&amp;";
    std::string xml = "<Name_PI>\n<x>" + value + "</x>\n</Name_PI>\n";
    Name* back = unpacked<Name>(xml, "Name_PI", PROT_XML);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back->x), std::string(63, '&'));
    free(back);
    int status = 0;
    // One more escape makes 64 plain characters and leaves no room for the terminator.
    unpacked<Name>("<Name_PI>\n<x>" + value + "&amp;</x>\n</Name_PI>\n", "Name_PI", PROT_XML, &status);
    EXPECT_EQ(status, USER_PACKSTRUCT_INPUT_ERR);
}

// The native form has no names to go by, so each null array is held in place by a marker, 4 + 14 +
// 14 = 32 bytes here. XML names its elements and leaves the two out altogether.
TEST(PackWire, EmptyKeyValListCarriesTwoNullMarkers) {
    KeyVals list{0, nullptr, nullptr};
    std::string bytes = packed(&list, "KeyValPair_PI", PROT_NATIVE);
    EXPECT_EQ(bytes, std::string(4, '\0') + nullMarker + nullMarker);
    KeyVals* back = unpacked<KeyVals>(bytes, "KeyValPair_PI", PROT_NATIVE);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->ssLen, 0);
    EXPECT_EQ(back->keyWord, nullptr);
    EXPECT_EQ(back->svalue, nullptr);
    freeStruct(back, "KeyValPair_PI", testTable);
    EXPECT_EQ(packed(&list, "KeyValPair_PI", PROT_XML), "<KeyValPair_PI>\n<ssLen>0</ssLen>\n</KeyValPair_PI>\n");
}

TEST(PackWire, KeyValListRoundTripsWithArraysInBlocksOfTen) {
    char* keys[] = {const_cast<char*>("forceFlag"), const_cast<char*>("replNum")};
    char* values[] = {const_cast<char*>(""), const_cast<char*>("2")};
    KeyVals list{2, keys, values};
    // 25 bytes: 4 for the count, 10 and 8 for the keys, 1 for the empty value and 2 for the last
    // one. The literal is split because \0 followed by 2 would be read as the single octal escape
    // \02.
    EXPECT_EQ(packed(&list, "KeyValPair_PI", PROT_NATIVE), std::string("\0\0\0\2forceFlag\0replNum\0\0"
                                                                       "2\0",
                                                                       25));
    EXPECT_EQ(packed(&list, "KeyValPair_PI", PROT_XML),
              "<KeyValPair_PI>\n<ssLen>2</ssLen>\n<keyWord>forceFlag</keyWord>\n<keyWord>replNum</keyWord>\n"
              "<svalue></svalue>\n<svalue>2</svalue>\n</KeyValPair_PI>\n");
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        KeyVals* back = unpacked<KeyVals>(packed(&list, "KeyValPair_PI", protocol), "KeyValPair_PI", protocol);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->ssLen, 2);
        EXPECT_STREQ(back->keyWord[1], "replNum");
        EXPECT_STREQ(back->svalue[0], "");
        EXPECT_STREQ(back->svalue[1], "2");
        // The unpacker rounds pointer arrays up to ten entries: all usable.
        for (int i = 2; i < 10; ++i) EXPECT_EQ(back->keyWord[i], nullptr);
        freeStruct(back, "KeyValPair_PI", testTable);
    }
}

TEST(PackWire, QueryPageValuesTravelAsStringsOfTheirSlots) {
    QueryPage page{};
    page.rowCnt = 2;
    page.attriCnt = 1;
    char block[20] = {};
    strcpy(block, "ab");
    strcpy(block + 10, "cdefghi");
    page.sqlResult[0] = Column{403, 10, block};
    std::string bytes = packed(&page, "GenQueryOut_PI", PROT_NATIVE);
    std::string expected("\0\0\0\2\0\0\0\1\0\0\0\0\0\0\0\0", 16);
    // 403 is 0x193 and 10 is 0x0a. Each value is sent only up to its NUL, 3 + 8 = 11 bytes in
    // place of the 20 in memory.
    expected += std::string("\0\0\x01\x93\0\0\0\x0a", 8) + std::string("ab\0cdefghi\0", 11);
    // Each of the 49 unused columns still costs 22 bytes: two zero ints and a marker for its null
    // value.
    for (int i = 1; i < 50; ++i) expected += std::string(8, '\0') + nullMarker;
    EXPECT_EQ(bytes, expected);

    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        QueryPage* back = unpacked<QueryPage>(packed(&page, "GenQueryOut_PI", protocol), "GenQueryOut_PI", protocol);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->rowCnt, 2);
        EXPECT_EQ(back->sqlResult[0].attriInx, 403);
        ASSERT_NE(back->sqlResult[0].value, nullptr);
        // All 20 bytes are compared, so the unpacker has to put each value back at the start of
        // its 10-byte slot and leave zeros behind it.
        EXPECT_EQ(memcmp(back->sqlResult[0].value, block, 20), 0);
        for (int i = 1; i < 50; ++i) EXPECT_EQ(back->sqlResult[i].value, nullptr);
        freeStruct(back, "GenQueryOut_PI", testTable);
    }
}

TEST(PackWire, DependentTypeTakesTheNamedRecord) {
    char label[] = "*A";
    char type[] = "STR_PI";
    char value[] = "hello";
    // STR_PI is an inline string, so inOutStruct points straight at the characters and not at a
    // char pointer.
    Param param{label, type, value, nullptr};
    EXPECT_EQ(packed(&param, "MsParam_PI", PROT_XML),
              "<MsParam_PI>\n<label>*A</label>\n<type>STR_PI</type>\n"
              "<STR_PI>\n<myStr>hello</myStr>\n</STR_PI>\n</MsParam_PI>\n");
    // 3 + 7 + 6 = 16 bytes for the strings, then a marker for the null binBuf. In XML that pointer
    // has no element.
    EXPECT_EQ(packed(&param, "MsParam_PI", PROT_NATIVE), std::string("*A\0STR_PI\0hello\0", 16) + nullMarker);
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        Param* back = unpacked<Param>(packed(&param, "MsParam_PI", protocol), "MsParam_PI", protocol);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back->type, "STR_PI");
        EXPECT_STREQ(static_cast<const char*>(back->inOutStruct), "hello");
        EXPECT_EQ(back->binBuf, nullptr);
        freeStruct(back, "MsParam_PI", testTable);
    }
}

TEST(PackWire, SelectorChoosesByKeyValue) {
    char* texts[] = {const_cast<char*>("x"), const_cast<char*>("yz")};
    Attribute listed{6, 2, texts};
    EXPECT_EQ(packed(&listed, "Attr_PI", PROT_NATIVE), std::string("\0\0\0\6\0\0\0\2x\0yz\0", 13));
    char bytes[] = {'\x01', '\x02'};
    // 4 is not in the list 3,6,9 and falls to the default: two raw bytes, with no terminator
    // added.
    Attribute other{4, 2, bytes};
    EXPECT_EQ(packed(&other, "Attr_PI", PROT_NATIVE), std::string("\0\0\0\4\0\0\0\2\x01\x02", 10));
    EXPECT_EQ(packed(&other, "Attr_PI", PROT_XML),
              "<Attr_PI>\n<aclass>4</aclass>\n<nvalue>2</nvalue>\n<value>\x01\x02</value>\n</Attr_PI>\n");
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        Attribute* back = unpacked<Attribute>(packed(&listed, "Attr_PI", protocol), "Attr_PI", protocol);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(static_cast<char**>(back->value)[1], "yz");
        freeStruct(back, "Attr_PI", testTable);
        back = unpacked<Attribute>(packed(&other, "Attr_PI", protocol), "Attr_PI", protocol);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(memcmp(back->value, bytes, 2), 0);
        freeStruct(back, "Attr_PI", testTable);
    }
}

TEST(PackWire, UnknownChildFailsWithItsName) {
    OneInt record[2] = {{1}, {2}};
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        testing::internal::CaptureStderr();
        int status = 0;
        packed(record, "Broken_PI", protocol, &status);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, SYS_UNMATCH_PACK_INSTRUCTI_NAME);
        EXPECT_NE(log.find("matchPackInstruct: Cannot resolve Nowhere_PI"), std::string::npos);
        EXPECT_NE(log.find("packChildStruct: matchPackInstruct failed for Nowhere_PI"), std::string::npos);
    }
    int status = 0;
    unpacked<OneInt>(std::string(8, '\0'), "Broken_PI", PROT_NATIVE, &status);
    EXPECT_EQ(status, SYS_UNMATCH_PACK_INSTRUCTI_NAME);
}

// The # pointer is replaced by a 4-byte index, here 0, so abc appears in neither form and n, index
// and after make 12 bytes. The value of after shows that the walk steps over a full pointer in
// memory, not over 4 bytes.
TEST(PackWire, OutOfLineBytesTravelAsTheirIndex) {
    char bytes[] = "abc";
    Side side{3, bytes, 9};
    EXPECT_EQ(packed(&side, "Side_PI", PROT_NATIVE), std::string("\0\0\0\3\0\0\0\0\0\0\0\x09", 12));
    EXPECT_EQ(packed(&side, "Side_PI", PROT_XML),
              "<Side_PI>\n<n>3</n>\n<bytes>0</bytes>\n<after>9</after>\n</Side_PI>\n");
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        Side* back = unpacked<Side>(packed(&side, "Side_PI", protocol), "Side_PI", protocol);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->n, 3);
        EXPECT_EQ(back->bytes, nullptr);  // the bytes are not in the record
        EXPECT_EQ(back->after, 9);
        freeStruct(back, "Side_PI", testTable);
    }
}

TEST(PackWire, NullArgumentsAndUnknownNames) {
    OneInt one{1};
    BytesBuf* out = nullptr;
    // One capture spans all the calls, so the log checks below prove that each message appeared at
    // least once, not once per call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(packStruct(nullptr, &out, "OneInt_PI", testTable, 0, PROT_NATIVE), USER_PACKSTRUCT_INPUT_ERR);
    EXPECT_EQ(packStruct(&one, nullptr, "OneInt_PI", testTable, 0, PROT_NATIVE), USER_PACKSTRUCT_INPUT_ERR);
    EXPECT_EQ(packStruct(&one, &out, nullptr, testTable, 0, PROT_NATIVE), USER_PACKSTRUCT_INPUT_ERR);
    void* record = nullptr;
    EXPECT_EQ(unpackStruct(nullptr, 4, &record, "OneInt_PI", testTable, PROT_NATIVE), USER_PACKSTRUCT_INPUT_ERR);
    EXPECT_EQ(packStruct(&one, &out, "Missing_PI", testTable, 0, PROT_NATIVE), SYS_UNMATCH_PACK_INSTRUCTI_NAME);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("packStruct: Input error. One of the input is NULL"), std::string::npos);
    EXPECT_NE(log.find("unpackStruct: Input error. One of the input is NULL"), std::string::npos);
    EXPECT_NE(log.find("matchPackInstruct: Cannot resolve Missing_PI"), std::string::npos);
}

TEST(PackWire, XmlNumbersReadWithTheirBase) {
    struct Case {
        const char* text;
        long long value;
    };
    // The 64-bit reader takes the base from the prefix, so 017 is octal, 1 * 8 + 7 = 15, and empty
    // text gives 0. -9000000000 would not fit in 32 bits.
    const Case cases[] = {{"42", 42}, {"0x1F", 31}, {"017", 15}, {"-9000000000", -9000000000LL}, {"", 0}};
    for (const Case& c : cases) {
        std::string xml = std::string("<OneLong_PI>\n<myLong>") + c.text + "</myLong>\n</OneLong_PI>\n";
        OneLong* back = unpacked<OneLong>(xml, "OneLong_PI", PROT_XML);
        ASSERT_NE(back, nullptr) << c.text;
        EXPECT_EQ(back->myLong, c.value) << c.text;
        free(back);
    }
    // A 32-bit int is read as decimal, so the same 017 gives 17 here.
    OneInt* decimal = unpacked<OneInt>("<OneInt_PI>\n<myInt>017</myInt>\n</OneInt_PI>\n", "OneInt_PI", PROT_XML);
    ASSERT_NE(decimal, nullptr);
    EXPECT_EQ(decimal->myInt, 17);
    free(decimal);
    int status = 0;
    // 64 digits are refused as an input error instead of being wrapped or clipped to an int.
    std::string tooLong = "<OneInt_PI>\n<myInt>" + std::string(64, '1') + "</myInt>\n</OneInt_PI>\n";
    unpacked<OneInt>(tooLong, "OneInt_PI", PROT_XML, &status);
    EXPECT_EQ(status, USER_PACKSTRUCT_INPUT_ERR);
}

}  // namespace
