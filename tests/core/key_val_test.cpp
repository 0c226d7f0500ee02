#include "core/key_val.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error_codes.h"
#include "core/keywords.h"
#include "core/record_free.h"
#include "core/record_pack.h"

namespace {

// Owns a list for the duration of a test.
struct KeyVals {
    KeyValPair list{};
    // Runs also when a failed ASSERT leaves the test early, so the copied strings are still freed.
    ~KeyVals() { clearKeyVal(&list); }
};

std::string keyName(int i) { return "key" + std::to_string(i); }

TEST(KeyValPair, AddingTheSameKeywordTwiceKeepsOneEntryWithTheLatestValue) {
    KeyVals kv;
    ASSERT_EQ(addKeyVal(&kv.list, FORCE_FLAG_KW, ""), 0);
    ASSERT_EQ(addKeyVal(&kv.list, FORCE_FLAG_KW, ""), 0);
    EXPECT_EQ(kv.list.ssLen, 1);
    ASSERT_EQ(addKeyVal(&kv.list, REPL_NUM_KW, "1"), 0);
    ASSERT_EQ(addKeyVal(&kv.list, REPL_NUM_KW, "2"), 0);
    EXPECT_EQ(kv.list.ssLen, 2);
    EXPECT_STREQ(getValByKey(&kv.list, REPL_NUM_KW), "2");
    // A flag without a value reads back as an empty string and an absent keyword as null, so the
    // pointer tells them apart.
    EXPECT_STREQ(getValByKey(&kv.list, FORCE_FLAG_KW), "");
    EXPECT_EQ(getValByKey(&kv.list, DATA_INCLUDED_KW), nullptr);
}

TEST(KeyValPair, ArraysGrowTenEntriesAtATime) {
    KeyVals kv;
    char** arraysAfterFirst = nullptr;
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(addKeyVal(&kv.list, keyName(i).c_str(), "v"), 0);
        // The first add allocates the arrays; an unchanged address after ten adds means the block
        // was not replaced in between.
        if (i == 0) arraysAfterFirst = kv.list.keyWord;
    }
    EXPECT_EQ(kv.list.keyWord, arraysAfterFirst) << "the 10th keyword must fit the first block";
    // The 11th keyword forces growth from 10 to 20 entries. Slots 0 to 10 are then in use and 11
    // to 19 must be null.
    ASSERT_EQ(addKeyVal(&kv.list, keyName(10).c_str(), "v"), 0);
    EXPECT_EQ(kv.list.ssLen, 11);
    // The grown block holds 20 zeroed entries past the copied ones.
    for (int i = 11; i < 20; i++) {
        EXPECT_EQ(kv.list.keyWord[i], nullptr);
        EXPECT_EQ(kv.list.svalue[i], nullptr);
    }
    for (int i = 0; i <= 10; i++) EXPECT_STREQ(getValByKey(&kv.list, keyName(i).c_str()), "v") << i;
}

TEST(KeyValPair, ReusesTheFirstEntryWithAnEmptyKeyword) {
    KeyVals kv;
    ASSERT_EQ(addKeyVal(&kv.list, "a", "1"), 0);
    ASSERT_EQ(addKeyVal(&kv.list, "b", "2"), 0);
    ASSERT_EQ(addKeyVal(&kv.list, "c", "3"), 0);
    // An empty keyword marks a free entry. Writing the terminator in place keeps the string
    // allocated, so the list still owns something it can free. The next new keyword takes this
    // slot and the count stays 3.
    kv.list.keyWord[1][0] = '\0';
    ASSERT_EQ(addKeyVal(&kv.list, ZONE_KW, "tempZone"), 0);
    EXPECT_EQ(kv.list.ssLen, 3);
    EXPECT_STREQ(kv.list.keyWord[1], ZONE_KW);
    EXPECT_STREQ(kv.list.svalue[1], "tempZone");
}

TEST(KeyValPair, KeywordAndValueAreCopied) {
    KeyVals kv;
    // The text has to equal RESC_NAME_KW, as the lookup below uses that constant. It finds
    // "demoResc" after both buffers have changed only if the list holds copies.
    char key[] = "rescName";
    char value[] = "demoResc";
    ASSERT_EQ(addKeyVal(&kv.list, key, value), 0);
    key[0] = 'X';
    value[0] = 'X';
    EXPECT_STREQ(getValByKey(&kv.list, RESC_NAME_KW), "demoResc");
}

TEST(KeyValPair, NullValueIsStoredAsAFlag) {
    KeyVals kv;
    ASSERT_EQ(addKeyVal(&kv.list, ALL_KW, nullptr), 0);
    EXPECT_STREQ(getValByKey(&kv.list, ALL_KW), "");
}

// A list as the unpacker hands it out: arrays rounded up to a block.
TEST(KeyValPair, ReceivedListCanBeExtendedInPlace) {
    KeyVals kv;
    kv.list.ssLen = 2;
    // Both arrays get a full block although two entries are used. addKeyVal relies on room up to
    // the end of the block, so arrays of exactly two entries would be overrun by the third. The
    // strings come from strdup because clearKeyVal frees them.
    kv.list.keyWord = static_cast<char**>(calloc(PTR_ARRAY_MALLOC_LEN, sizeof(char*)));
    kv.list.svalue = static_cast<char**>(calloc(PTR_ARRAY_MALLOC_LEN, sizeof(char*)));
    kv.list.keyWord[0] = strdup("zone");
    kv.list.svalue[0] = strdup("z");
    kv.list.keyWord[1] = strdup("all");
    kv.list.svalue[1] = strdup("");
    char** before = kv.list.keyWord;
    ASSERT_EQ(addKeyVal(&kv.list, FORCE_FLAG_KW, ""), 0);
    EXPECT_EQ(kv.list.keyWord, before);
    EXPECT_EQ(kv.list.ssLen, 3);
}

TEST(KeyValPair, ClearFreesEverythingAndZeroesTheCount) {
    KeyValPair list{};
    for (int i = 0; i < 15; i++) ASSERT_EQ(addKeyVal(&list, keyName(i).c_str(), "v"), 0);
    clearKeyVal(&list);
    EXPECT_EQ(list.ssLen, 0);
    EXPECT_EQ(list.keyWord, nullptr);
    EXPECT_EQ(list.svalue, nullptr);
    clearKeyVal(&list);  // clearing twice is harmless
    clearKeyVal(nullptr);
    ASSERT_EQ(addKeyVal(&list, "again", "1"), 0);
    clearKeyVal(&list);
}

TEST(ListRoutines, RejectNullAndInconsistentLists) {
    // Two of these lists claim entries but have null arrays, and one has a negative count. They
    // own no memory, so they are not cleared.
    InxIvalPair badIval{3, nullptr, nullptr};
    InxValPair badVal{-1, nullptr, nullptr};
    KeyValPair badKv{4, nullptr, nullptr};
    KeyValPair okKv{};
    struct Case {
        const char* what;
        int status;
        int expected;
    } cases[] = {
        {"null keyword list", addKeyVal(nullptr, "k", "v"), SYS_INTERNAL_NULL_INPUT_ERR},
        {"null keyword", addKeyVal(&okKv, nullptr, "v"), SYS_INTERNAL_NULL_INPUT_ERR},
        {"null column list", addInxIval(nullptr, 1, 1), SYS_INTERNAL_NULL_INPUT_ERR},
        {"null condition list", addInxVal(nullptr, 1, "= 'x'"), SYS_INTERNAL_NULL_INPUT_ERR},
        {"count without arrays", addKeyVal(&badKv, "k", "v"), SYS_KEY_VAL_TABLE_ERR},
        {"column count without arrays", addInxIval(&badIval, 1, 1), SYS_KEY_VAL_TABLE_ERR},
        {"negative condition count", addInxVal(&badVal, 1, "x"), SYS_KEY_VAL_TABLE_ERR},
    };
    // The calls already ran, in row order, while the table was being built; this loop just
    // compares the recorded results.
    for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
    EXPECT_EQ(okKv.ssLen, 0);
    EXPECT_EQ(getValByKey(nullptr, "k"), nullptr);
    // A lookup has no status to return, so a broken list gives null, as if the keyword were
    // absent.
    EXPECT_EQ(getValByKey(&badKv, "k"), nullptr);
}

TEST(InxIvalPair, AppendsAndGrowsByTen) {
    InxIvalPair list{};
    // 21 entries need three blocks, so the list grows twice; pairing column 400 + i with value i
    // would expose a lost or shifted element. Slot 29, checked below, is the last of the 30
    // allocated.
    for (int i = 0; i < 21; i++) ASSERT_EQ(addInxIval(&list, 400 + i, i), 0);
    EXPECT_EQ(list.iiLen, 21);
    for (int i = 0; i < 21; i++) {
        EXPECT_EQ(list.inx[i], 400 + i);
        EXPECT_EQ(list.ivalue[i], i);
    }
    EXPECT_EQ(list.inx[29], 0);
    clearInxIval(&list);
    EXPECT_EQ(list.iiLen, 0);
    EXPECT_EQ(list.inx, nullptr);
}

TEST(InxValPair, AppendsCopiesAndGrowsByTen) {
    InxValPair list{};
    char text[] = "= '/zone/home'";
    for (int i = 0; i < 11; i++) ASSERT_EQ(addInxVal(&list, 500 + i, text), 0);
    // One buffer served all eleven adds, so this change would show in the stored conditions if
    // they were not copies.
    text[0] = 'X';
    EXPECT_EQ(list.isLen, 11);
    EXPECT_EQ(list.inx[10], 510);
    EXPECT_STREQ(list.svalue[10], "= '/zone/home'");
    EXPECT_EQ(list.svalue[11], nullptr);
    clearInxVal(&list);
    EXPECT_EQ(list.isLen, 0);
    EXPECT_EQ(list.svalue, nullptr);
}

// ---- the catalogue's records on the wire ----------------------------------

std::string bytesOf(const BytesBuf* packed) {
    return std::string(static_cast<const char*>(packed->buf), packed->buflen);
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

TEST(CatalogueWire, QueryReplyAlwaysCarriesFiftyColumnBlocks) {
    char value[] = "abc";
    GenQueryOut out{};
    out.rowCnt = 1;
    out.attriCnt = 1;
    out.sqlResult[0] = SqlResult{403, 4, value};
    constexpr size_t nullMarker = 14;
    // Four 4-byte numbers (16), the filled column block (4 + 4 + 4 = 12, as "abc" travels with its
    // terminator) and 49 empty blocks of 4 + 4 + 14 = 22 bytes (1078) make 1106. An absent value
    // takes up the 14 bytes of nullMarker.
    const size_t expectedNative = 4 * 4 + (4 + 4 + sizeof value) + (MAX_SQL_ATTR - 1) * (4 + 4 + nullMarker);
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        SCOPED_TRACE(protocol);
        BytesBuf* packed = nullptr;
        ASSERT_EQ(packRecord(out, &packed, protocol), 0);
        if (protocol == PROT_NATIVE) {
            EXPECT_EQ(static_cast<size_t>(packed->buflen), expectedNative);
        } else {
            EXPECT_EQ(occurrences(bytesOf(packed), "<SqlResult_PI>"), 50u);
        }
        GenQueryOut* copy = nullptr;
        ASSERT_EQ(unpackRecord(*packed, &copy, protocol), 0);
        // Owns the unpacked copy until the end of this pass, also if a check returns early; the
        // packed buffer is freed by hand below.
        RecordPtr<GenQueryOut> owned(copy);
        EXPECT_EQ(copy->sqlResult[0].attriInx, 403);
        EXPECT_STREQ(copy->sqlResult[0].value, "abc");
        for (int i = 1; i < MAX_SQL_ATTR; i++) {
            EXPECT_EQ(copy->sqlResult[i].reslen, 0) << i;
            EXPECT_EQ(copy->sqlResult[i].value, nullptr) << i;
        }
        freeBBuf(packed);
    }
}

TEST(CatalogueWire, StringParameterTravelsAsAStrRecordNamedAfterIt) {
    char label[] = "*A";
    char type[] = "STR_PI";
    char text[] = "hello";
    // The type string decides how inOutStruct is packed: "STR_PI" makes it a record of that name
    // with the text in myStr.
    MsParam param{label, type, text, nullptr};
    MsParam* params[] = {&param};
    MsParamArray array{1, 0, params};
    BytesBuf* packed = nullptr;
    ASSERT_EQ(packRecord(array, &packed, PROT_XML), 0);
    EXPECT_NE(bytesOf(packed).find("<type>STR_PI</type>\n<STR_PI>\n<myStr>hello</myStr>\n</STR_PI>\n"),
              std::string::npos)
        << bytesOf(packed);
    MsParamArray* copy = nullptr;
    ASSERT_EQ(unpackRecord(*packed, &copy, PROT_XML), 0);
    RecordPtr<MsParamArray> owned(copy);
    ASSERT_EQ(copy->paramLen, 1);
    EXPECT_STREQ(copy->msParam[0]->label, "*A");
    EXPECT_STREQ(copy->msParam[0]->type, "STR_PI");
    EXPECT_STREQ(static_cast<const char*>(copy->msParam[0]->inOutStruct), "hello");
    EXPECT_EQ(copy->msParam[0]->inpOutBuf, nullptr);
    freeBBuf(packed);
}

TEST(CatalogueWire, CopyRequestIsTwoObjectRequestsSourceFirst) {
    DataObjCopyInp copyInp{};
    std::strcpy(copyInp.src.objPath, "/zone/home/a");
    copyInp.src.oprType = 10;
    std::strcpy(copyInp.dest.objPath, "/zone/home/b");
    copyInp.dest.oprType = 9;
    ASSERT_EQ(addKeyVal(&copyInp.dest.condInput, DEST_RESC_NAME_KW, "demoResc"), 0);
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        SCOPED_TRACE(protocol);
        BytesBuf* whole = nullptr;
        BytesBuf* src = nullptr;
        BytesBuf* dest = nullptr;
        ASSERT_EQ(packRecord(copyInp, &whole, protocol), 0);
        ASSERT_EQ(packRecord(copyInp.src, &src, protocol), 0);
        ASSERT_EQ(packRecord(copyInp.dest, &dest, protocol), 0);
        // Source and destination are packed back to back; the native form adds nothing around
        // them, while XML wraps the pair in one element.
        std::string expected = bytesOf(src) + bytesOf(dest);
        if (protocol == PROT_XML) expected = "<DataObjCopyInp_PI>\n" + expected + "</DataObjCopyInp_PI>\n";
        EXPECT_EQ(bytesOf(whole), expected);
        DataObjCopyInp* copy = nullptr;
        ASSERT_EQ(unpackRecord(*whole, &copy, protocol), 0);
        RecordPtr<DataObjCopyInp> owned(copy);
        EXPECT_STREQ(copy->src.objPath, "/zone/home/a");
        EXPECT_STREQ(copy->dest.objPath, "/zone/home/b");
        EXPECT_STREQ(getValByKey(&copy->dest.condInput, DEST_RESC_NAME_KW), "demoResc");
        for (BytesBuf* buf : {whole, src, dest}) freeBBuf(buf);
    }
    // copyInp itself is local, so just the condition strings and arrays that addKeyVal allocated
    // need releasing.
    clearRecord(&copyInp);
}

}  // namespace
