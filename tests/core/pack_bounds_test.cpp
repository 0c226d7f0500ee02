/*
 * Packs hand-built records with packed(), shortens, corrupts or replaces the bytes, and passes
 * them to unpackExact(), expecting a negative status and a null record pointer where the input is
 * unusable. The C structs mirror the instruction strings in testTable, which the packer follows to
 * walk raw memory, so a struct and its row must change together. SampleRecords holds the linked
 * data used by the truncation and corruption tests, while the other tests write their bad input by
 * hand, as big-endian integers or XML text. Stderr is captured around expected failures, and some
 * tests also check the captured log.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "core/pack.h"

// Unpacking reads only the bytes it is given: truncated, corrupted and
// hostile inputs fail cleanly, never reading past the end or allocating what
// the input cannot hold.

namespace {

struct KeyVals {
    int ssLen;
    char** keyWord;
    char** svalue;
};

// The row count is not stored here: value is one block of rowCnt slots, reslen bytes each, and
// rowCnt comes from the enclosing Page. With reslen 12, row 1 starts at byte 12.
struct Column {
    int attriInx;
    int reslen;
    char* value;
};

struct Page {
    int rowCnt;
    int attriCnt;
    Column sqlResult[3];
};

struct Blob {
    int buflen;
    void* buf;
};

// The string in type names the instruction that describes inOutStruct, as "?type" in MsParam_PI
// says, so the two must be set together. bin may be null.
struct Param {
    char* label;
    char* type;
    void* inOutStruct;
    Blob* bin;
};

struct ParamList {
    int paramLen;
    int oprType;
    Param** params;
};

// Member order and widths follow Mixed_PI, where the 64-bit integer size is described by the word
// "double".
struct Mixed {
    char name[16];
    int flags;
    long long size;
    KeyVals condInput;
    ParamList* paramList;
};

struct Node {
    int v;
    Node* next;
};

// A size in brackets after a pointer, as in "str *keyWord[ssLen]", gives an array of pointers;
// sizes in parentheses, as in "(rowCnt)(reslen)", describe one block behind a single pointer. The
// table is passed without a length, so the end row has to stay last.
const PackItem testTable[] = {
    {"KeyValPair_PI", "int ssLen; str *keyWord[ssLen]; str *svalue[ssLen];"},
    {"SqlResult_PI", "int attriInx; int reslen; str *value(rowCnt)(reslen);"},
    {"Page_PI", "int rowCnt; int attriCnt; struct SqlResult_PI[3];"},
    {"BinBytesBuf_PI", "int buflen; bin *buf(buflen);"},
    {"BytesBuf_PI", "int buflen; char *buf(buflen);"},
    {"STR_PI", "str myStr;"},
    {"INT_PI", "int myInt;"},
    {"MsParam_PI", "str *label; piStr *type; ?type *inOutStruct; struct *BinBytesBuf_PI;"},
    {"MsParamArray_PI", "int paramLen; int oprType; struct *MsParam_PI[paramLen];"},
    {"Mixed_PI", "str name[16]; int flags; double size; struct KeyValPair_PI; struct *MsParamArray_PI;"},
    {"IntArray_PI", "int len; int *value(len);"},
    {"Grid_PI", "int a; int b; int *v(a)(b);"},
    {"Node_PI", "int v; struct *Node_PI;"},
    {"PACK_TABLE_END_PI", nullptr},
};

struct Sample {
    const char* name;
    const void* record;
};

// Uses EXPECT because an ASSERT cannot return from a function that yields a value; a pack call
// without output gives an empty string instead.
std::string packed(const void* record, const char* name, int protocol) {
    BytesBuf* out = nullptr;
    EXPECT_EQ(packStruct(record, &out, name, testTable, 0, protocol), 0) << name;
    if (out == nullptr) return {};
    std::string bytes(static_cast<const char*>(out->buf), static_cast<size_t>(out->buflen));
    freeBBuf(out);
    return bytes;
}

// Unpacks from a heap block of exactly len bytes so that any read beyond it
// is caught by the address sanitizer.
int unpackExact(const std::string& bytes, size_t len, const char* name, int protocol, void** out) {
    std::vector<char> exact(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
    // A length of zero still gets a one-byte block, while the length passed to unpackStruct stays
    // 0.
    std::unique_ptr<char[]> block(new char[len > 0 ? len : 1]);
    if (len > 0) memcpy(block.get(), exact.data(), len);
    return unpackStruct(block.get(), static_cast<int>(len), out, name, testTable, protocol);
}

// The records point at one another and at arrays inside the same object, so a copied SampleRecords
// would still refer to the first one. Nothing here is on the heap, so these records must not be
// given to freeStruct.
class SampleRecords {
public:
    SampleRecords() {
        keyList = KeyVals{2, keys, values};
        // Two rows of 12 bytes fill the 24-byte block. Zeroing first terminates and pads both
        // slots; the second text goes to offset 12 to match the reslen set below.
        memset(block, 0, sizeof(block));
        strcpy(block, "row one");
        strcpy(block + 12, "row two");
        page.rowCnt = 2;
        page.attriCnt = 3;
        // Every column filled: an empty one (reslen 0) reads as null whether
        // or not its marker arrived, so a cut there is not detectable.
        for (int i = 0; i < 3; ++i) page.sqlResult[i] = Column{401 + i, 12, block};
        // blob is reachable twice, once as the structure that type names and once through bin,
        // while strParam leaves bin null. The parameter list thus covers both a present and an
        // absent pointer.
        binParam = Param{label, binType, &blob, &blob};
        strParam = Param{label, strType, text, nullptr};
        params[0] = &strParam;
        params[1] = &binParam;
        paramList = ParamList{2, 0, params};
        // Characters with a meaning in markup make the XML form use escapes, so that some cuts and
        // corruptions can land inside one.
        strcpy(mixed.name, "a<b>&`c'");
        mixed.flags = -7;
        // 2^40 does not fit in 32 bits, so the upper half of size is not zero.
        mixed.size = 1LL << 40;
        mixed.condInput = keyList;
        mixed.paramList = &paramList;
    }

    // The samples hold pointers into this object and are usable only while it lives.
    std::vector<Sample> all() const {
        return {{"KeyValPair_PI", &keyList},
                {"Page_PI", &page},
                {"MsParam_PI", &strParam},
                {"MsParamArray_PI", &paramList},
                {"Mixed_PI", &mixed}};
    }

private:
    char key0[10] = "forceFlag";
    char key1[8] = "replNum";
    char value0[1] = "";
    char value1[4] = "2&3";
    char* keys[2] = {key0, key1};
    char* values[2] = {value0, value1};
    KeyVals keyList{};
    char block[24];
    Page page{};
    char label[3] = "*A";
    char binType[15] = "BinBytesBuf_PI";
    char strType[7] = "STR_PI";
    char text[6] = "hello";
    // A leading zero and values above 0x7f mean the length has to come from buflen and not from a
    // terminator.
    unsigned char bytes[5] = {0, 1, 2, 0xfe, 0xff};
    Blob blob{5, bytes};
    Param binParam{};
    Param strParam{};
    Param* params[2] = {};
    ParamList paramList{};
    Mixed mixed{};
};

TEST(PackBounds, EveryTruncationFails) {
    SampleRecords samples;
    for (const Sample& sample : samples.all()) {
        for (int protocol : {PROT_NATIVE, PROT_XML}) {
            std::string bytes = packed(sample.record, sample.name, protocol);
            void* record = nullptr;
            // The uncut bytes must unpack first; otherwise the failures below could come from a
            // bad sample and not from the cut.
            ASSERT_EQ(unpackExact(bytes, bytes.size(), sample.name, protocol, &record), 0) << sample.name;
            freeStruct(record, sample.name, testTable);
            // The newline after the last end tag is optional.
            size_t cuts = protocol == PROT_XML ? bytes.size() - 1 : bytes.size();
            testing::internal::CaptureStderr();
            for (size_t len = 0; len < cuts; ++len) {
                // Cleared for each cut because the pointer still holds the address of the record
                // freed above, and the null check below would trip over it.
                record = nullptr;
                int status = unpackExact(bytes, len, sample.name, protocol, &record);
                EXPECT_LT(status, 0) << sample.name << " protocol " << protocol << " cut at " << len;
                EXPECT_EQ(record, nullptr);
                if (status >= 0) freeStruct(record, sample.name, testTable);
            }
            testing::internal::GetCapturedStderr();
        }
    }
}

TEST(PackBounds, CorruptedBytesNeverCrash) {
    SampleRecords samples;
    // A fixed seed makes a failing round repeatable. The unsigned arithmetic wraps modulo 2^32,
    // and the shift drops the low bits, which repeat with short periods in this kind of generator.
    uint32_t seed = 12345;
    auto nextRandom = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    testing::internal::CaptureStderr();
    for (const Sample& sample : samples.all()) {
        for (int protocol : {PROT_NATIVE, PROT_XML}) {
            const std::string original = packed(sample.record, sample.name, protocol);
            for (int round = 0; round < 400; ++round) {
                std::string bytes = original;
                for (int flips = 1 + static_cast<int>(nextRandom() % 4); flips > 0; --flips) {
                    bytes[nextRandom() % bytes.size()] = static_cast<char>(nextRandom());
                }
                void* record = nullptr;
                // Success is allowed, since a changed letter inside a string can still be
                // well-formed input. The record then has to be freeable; on failure the pointer
                // must still be null.
                if (unpackExact(bytes, bytes.size(), sample.name, protocol, &record) >= 0) {
                    freeStruct(record, sample.name, testTable);
                } else {
                    EXPECT_EQ(record, nullptr);
                }
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

// Native integers are written most significant byte first: 1000 becomes 0, 0, 3, 0xe8.
std::string bigEndian(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

TEST(PackBounds, HostileCountsFailBeforeAllocating) {
    struct Case {
        const char* what;
        const char* name;
        int protocol;
        std::string input;
    };
    // The largest positive int passes a check for negative counts, so it has to be rejected by
    // comparing it with the input that is left.
    const std::string bigCount = bigEndian(0x7fffffff);
    // Grid_PI gets 65536 times 65536, which is 2^32 and would wrap to 0 in 32 bits although both
    // factors look harmless. The Page_PI input sets three integers to 1 before the huge reslen.
    // Strings with embedded zeros are given explicit lengths so that the zeros are kept.
    const Case cases[] = {
        {"int array of 2^31 entries", "IntArray_PI", PROT_NATIVE, bigCount + std::string(10, '\1')},
        {"pointer arrays of 2^31 entries", "KeyValPair_PI", PROT_NATIVE, bigCount + std::string("abc\0", 4)},
        {"bytes beyond the input", "BytesBuf_PI", PROT_NATIVE, bigEndian(1000) + std::string(10, 'x')},
        {"slot width of 2^31", "Page_PI", PROT_NATIVE,
         bigEndian(1) + bigEndian(1) + bigEndian(1) + bigCount + std::string("v\0", 2)},
        {"dimension product beyond int", "Grid_PI", PROT_NATIVE,
         bigEndian(1 << 16) + bigEndian(1 << 16) + std::string(16, '\0')},
        {"XML bytes beyond the input", "BytesBuf_PI", PROT_XML,
         "<BytesBuf_PI>\n<buflen>2147483647</buflen>\n<buf>x</buf>\n</BytesBuf_PI>\n"},
        {"XML base64 beyond the input", "BinBytesBuf_PI", PROT_XML,
         "<BinBytesBuf_PI>\n<buflen>2147483647</buflen>\n<buf>eA==</buf>\n</BinBytesBuf_PI>\n"},
        {"XML strings beyond the input", "KeyValPair_PI", PROT_XML,
         "<KeyValPair_PI>\n<ssLen>2147483647</ssLen>\n<keyWord>a</keyWord>\n</KeyValPair_PI>\n"},
    };
    for (const Case& c : cases) {
        void* record = nullptr;
        testing::internal::CaptureStderr();
        int status = unpackExact(c.input, c.input.size(), c.name, c.protocol, &record);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, SYS_PACK_INSTRUCT_FORMAT_ERR) << c.what;
        EXPECT_EQ(record, nullptr) << c.what;
        EXPECT_NE(log.find("ERROR: "), std::string::npos) << c.what;
    }
}

TEST(PackBounds, NestingDepthIsBounded) {
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        // The nodes link to each other by address, so the vector is created at full size and must
        // not grow afterwards. A chain of 100 lies within the depth limit.
        std::vector<Node> chain(100);
        for (size_t i = 0; i < chain.size(); ++i)
            chain[i] = Node{static_cast<int>(i), i + 1 < chain.size() ? &chain[i + 1] : nullptr};
        std::string bytes = packed(chain.data(), "Node_PI", protocol);
        void* record = nullptr;
        ASSERT_EQ(unpackExact(bytes, bytes.size(), "Node_PI", protocol, &record), 0);
        EXPECT_EQ(static_cast<Node*>(record)->next->next->v, 2);
        freeStruct(record, "Node_PI", testTable);

        // Opens 5000 levels without closing any. In the native form each four-byte 1 serves as the
        // v of one level, and the next 1 begins the level below.
        std::string deep;
        for (int i = 0; i < 5000; ++i) deep += protocol == PROT_NATIVE ? bigEndian(1) : "<Node_PI>\n<v>1</v>\n";
        if (protocol == PROT_XML) deep = deep.substr(std::string("<Node_PI>\n").size());
        deep = protocol == PROT_XML ? "<Node_PI>\n" + deep : deep;
        testing::internal::CaptureStderr();
        int status = unpackExact(deep, deep.size(), "Node_PI", protocol, &record);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, SYS_PACK_INSTRUCT_FORMAT_ERR);
        // The unfinished input could also fail with the same status for running out of bytes, so
        // the message is what proves that the depth limit stopped it.
        EXPECT_NE(log.find("nested deeper than 256"), std::string::npos) << log.substr(0, 300);
    }
}

// The length 12 leaves out the literal's closing zero, so the input holds neither a whole marker
// nor a terminator for the string to end at.
TEST(PackBounds, NullMarkerNeedsAllItsBytes) {
    // A marker cut short is not a marker: the string reader then runs out.
    std::string input = bigEndian(1) + std::string("%@#ANULLSTR$", 12);
    void* record = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(unpackExact(input, input.size(), "KeyValPair_PI", PROT_NATIVE, &record), SYS_PACK_INSTRUCT_FORMAT_ERR);
    testing::internal::GetCapturedStderr();
}

}  // namespace
