/*
 * Checks a list of labelled, typed parameters: how values are added, found, removed and copied,
 * and who owns them afterwards. The array tests share a fixture whose teardown frees whatever is
 * still stored, so a value handed over must come from the heap and must not be freed by the test.
 * The copy tests call the replication functions directly and free the results themselves. Rejected
 * calls are judged by status and by the text logged to stderr.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error_codes.h"
#include "core/gcc12_restrict.h"
#include "core/key_val.h"
#include "core/log.h"
#include "core/ms_param.h"
#include "core/record_free.h"

namespace {

class ParamArray : public ::testing::Test {
protected:
    // The 1 asks for the values to be freed too. Tests may leave parameters in the array, but not
    // pointers to stack memory.
    void TearDown() override { resetParamArray(&array_, 1); }
    MsParamArray array_{};
};

TEST_F(ParamArray, SameLabelRules) {
    char hello[] = "hello";
    char other[] = "other";
    EXPECT_EQ(addMsParam(&array_, "*A", "STR_PI", hello, nullptr, 0), 0);
    // Repeating label, type and value is accepted and adds no second entry.
    EXPECT_EQ(addMsParam(&array_, "*A", "STR_PI", hello, nullptr, 0), 0);
    EXPECT_EQ(array_.paramLen, 1);

    testing::internal::CaptureStderr();
    // A different value under a used label is refused, and the log shows both strings. A different
    // type, tried next, is refused as well, and the first value survives both attempts.
    EXPECT_EQ(addMsParam(&array_, "*A", "STR_PI", other, nullptr, 0), USER_PARAM_LABEL_ERR);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("addMsParam: Two params have the same label *A"), std::string::npos);
    EXPECT_NE(logged.find("addMsParam: old string value = hello"), std::string::npos);
    EXPECT_NE(logged.find("addMsParam: new string value = other"), std::string::npos);

    testing::internal::CaptureStderr();
    EXPECT_EQ(addIntParam(&array_, "*A", 5), USER_PARAM_LABEL_ERR);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("addMsParam: new param is of type: INT_PI"),
              std::string::npos);
    ASSERT_EQ(array_.paramLen, 1);
    EXPECT_STREQ(static_cast<char*>(array_.msParam[0]->inOutStruct), "hello");
    // A string value is copied, not taken over.
    EXPECT_NE(array_.msParam[0]->inOutStruct, static_cast<void*>(hello));
}

TEST_F(ParamArray, NullInputsAreRefused) {
    EXPECT_EQ(addMsParam(nullptr, "x", "STR_PI", nullptr, nullptr, 0), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(addMsParam(&array_, nullptr, "STR_PI", nullptr, nullptr, 0), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(findParamByLabel(nullptr, "x"), nullptr);
    EXPECT_EQ(findParamByLabel(&array_, nullptr), nullptr);
    EXPECT_EQ(removeParamByLabel(nullptr, "x", 1), SYS_INTERNAL_NULL_INPUT_ERR);
    EXPECT_EQ(resetParamArray(nullptr, 1), SYS_INTERNAL_NULL_INPUT_ERR);
}

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
TEST_F(ParamArray, PointerArrayGrowsInBlocksOfTen) {
    for (int i = 0; i < 10; i++) ASSERT_EQ(addIntParam(&array_, ("p" + std::to_string(i)).c_str(), i), 0);
    // Kept only for comparison. Once the array has grown, this pointer must not be followed.
    MsParam** firstBlock = array_.msParam;
    // Ten entries fill the first block, so the eleventh forces a new one with 20 places. Places 11
    // to 19 must be null, and the older entries must have moved over intact.
    ASSERT_EQ(addIntParam(&array_, "p10", 10), 0);
    EXPECT_NE(array_.msParam, firstBlock);
    EXPECT_EQ(array_.paramLen, 11);
    for (int i = 11; i < 20; i++) EXPECT_EQ(array_.msParam[i], nullptr);
    for (int i = 0; i < 11; i++) EXPECT_EQ(*static_cast<int*>(array_.msParam[i]->inOutStruct), i);
}
NIMBO_GCC12_FALSE_RESTRICT_END

TEST_F(ParamArray, FindRemoveAndReset) {
    ASSERT_EQ(addIntParam(&array_, "a", 1), 0);
    ASSERT_EQ(addIntParam(&array_, "b", 2), 0);
    ASSERT_EQ(addIntParam(&array_, "c", 3), 0);
    // Labels are compared with case, so "B" does not find "b".
    EXPECT_EQ(findParamByLabel(&array_, "B"), nullptr);
    ASSERT_NE(findParamByLabel(&array_, "b"), nullptr);

    // Removing the middle entry closes the gap: "c" moves from index 2 to index 1 and the order is
    // kept.
    EXPECT_EQ(removeParamByLabel(&array_, "b", 1), 0);
    ASSERT_EQ(array_.paramLen, 2);
    EXPECT_STREQ(array_.msParam[0]->label, "a");
    EXPECT_STREQ(array_.msParam[1]->label, "c");
    EXPECT_EQ(findParamByLabel(&array_, "b"), nullptr);

    // Without freeing values the caller keeps them.
    int* kept = static_cast<int*>(findParamByLabel(&array_, "c")->inOutStruct);
    EXPECT_EQ(removeParamByLabel(&array_, "c", 0), 0);
    EXPECT_EQ(*kept, 3);
    std::free(kept);

    // Frees the remaining "a". The array stays usable afterwards, as the next add shows.
    EXPECT_EQ(resetParamArray(&array_, 1), 0);
    EXPECT_EQ(array_.paramLen, 0);
    EXPECT_EQ(addIntParam(&array_, "again", 4), 0);
}

TEST_F(ParamArray, TakeOverAndCopyFlags) {
    // With a last argument of 0 the array stores this very pointer and becomes its owner. It is
    // therefore allocated with calloc and not freed here.
    auto* taken = static_cast<DataObjInp*>(std::calloc(1, sizeof(DataObjInp)));
    std::snprintf(taken->objPath, sizeof(taken->objPath), "/z/home/a/f");
    addKeyVal(&taken->condInput, "localPath", "/tmp/f");
    ASSERT_EQ(addMsParam(&array_, "take", "DataObjInp_PI", taken, nullptr, 0), 0);
    EXPECT_EQ(findParamByLabel(&array_, "take")->inOutStruct, taken);

    // This record lives on the stack, so it may only be added with the copy flag 1. Otherwise the
    // teardown would free stack memory.
    DataObjInp local{};
    std::snprintf(local.objPath, sizeof(local.objPath), "/z/home/a/g");
    addKeyVal(&local.condInput, "forceFlag", "");
    char bytes[] = "raw";
    // The buffer gives its length as 3, so the copy is compared with memcmp rather than as a
    // string.
    BinBytesBuf raw{3, bytes};
    ASSERT_EQ(addMsParam(&array_, "copy", "DataObjInp_PI", &local, &raw, 1), 0);
    MsParam* copied = findParamByLabel(&array_, "copy");
    ASSERT_NE(copied->inOutStruct, nullptr);
    EXPECT_NE(copied->inOutStruct, static_cast<void*>(&local));
    auto* copy = static_cast<DataObjInp*>(copied->inOutStruct);
    EXPECT_STREQ(copy->objPath, "/z/home/a/g");
    ASSERT_EQ(copy->condInput.ssLen, 1);
    EXPECT_STREQ(copy->condInput.keyWord[0], "forceFlag");
    ASSERT_NE(copied->inpOutBuf, nullptr);
    EXPECT_NE(copied->inpOutBuf, &raw);
    EXPECT_EQ(copied->inpOutBuf->buflen, 3);
    EXPECT_EQ(std::memcmp(copied->inpOutBuf->buf, "raw", 3), 0);
    // The copy has its own key list, so the one added to the local record must still be released
    // here.
    clearKeyVal(&local.condInput);
}

TEST(ParamCopy, DeepCopiesOfValues) {
    int value = 42;
    void* intCopy = nullptr;
    ASSERT_EQ(replInOutStruct(&value, &intCopy, "INT_PI"), 0);
    ASSERT_NE(intCopy, nullptr);
    EXPECT_NE(intCopy, static_cast<void*>(&value));
    EXPECT_EQ(*static_cast<int*>(intCopy), 42);
    std::free(intCopy);

    char text[] = "some text";
    void* strCopy = nullptr;
    ASSERT_EQ(replInOutStruct(text, &strCopy, "STR_PI"), 0);
    EXPECT_STREQ(static_cast<char*>(strCopy), "some text");
    std::free(strCopy);

    // Starts as a non-null value that is never followed, so the null expected below proves that
    // the call wrote to it.
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(replInOutStruct(nullptr, &none, "INT_PI"), 0);
    EXPECT_EQ(none, nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ(replInOutStruct(&value, &none, "NoSuch_PI"), SYS_UNMATCH_PACK_INSTRUCTI_NAME);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("replInOutStruct: packStruct error for type NoSuch_PI"),
              std::string::npos);
}

TEST(ParamCopy, WholeParameterCopy) {
    int value = 7;
    // Nothing in this parameter is owned: label and type are literals and the value is on the
    // stack. Only the copy may be passed to clearMsParam.
    MsParam in{const_cast<char*>("lbl"), const_cast<char*>("INT_PI"), &value, nullptr};
    MsParam out{};
    ASSERT_EQ(replMsParamArray(&in, &out), 0);
    EXPECT_STREQ(out.label, "lbl");
    EXPECT_STREQ(out.type, "INT_PI");
    EXPECT_EQ(*static_cast<int*>(out.inOutStruct), 7);
    EXPECT_EQ(out.inpOutBuf, nullptr);
    clearMsParam(&out, 1);
}

}  // namespace
