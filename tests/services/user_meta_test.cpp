/*
 * Adds, lists and deletes attribute, value and unit triples on a data object and on a collection
 * of a real server. SetUp gives each test a collection of its own holding one small object. The
 * get helper calls the listing function, checks its status and returns three parallel lists for
 * the test to compare.
 */
#include <gtest/gtest.h>

#include "core/gcc12_restrict.h"
#include "service_grid.h"
#include "services/manage.h"
#include "services/transfer.h"
#include "services/user_meta.h"

namespace {

using namespace svctest;

class UserMetaTest : public AliceSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AliceSuite::SetUp());
        coll = testCollection();
        ASSERT_EQ(nimboWinCreateCollection(conn, coll), 0);
        nimboWinDataobj obj;
        ASSERT_EQ(nimboWinUploadFile(conn, "", coll, local.file("obj", 3), false, obj), 0);
        obj_ = coll + "/obj";
    }

    // Entry i of the three lists together makes one triple.
    struct Triples {
        std::vector<std::string> attrs, values, units;
    };
    // Starts from empty lists each time, because a listing that finds nothing leaves its lists
    // untouched and old entries would look like results.
    Triples get(const std::string& path, int kind, int expectedStatus = 0) {
        Triples t;
        EXPECT_EQ(nimboWinGetUserMetadata(conn, path, kind, t.attrs, t.values, t.units), expectedStatus);
        return t;
    }

    LocalDir local;
    std::string coll, obj_;
};

TEST_F(UserMetaTest, AddListAndDeleteForBothKinds) {
    for (int kind : {META_KIND_DATAOBJ, META_KIND_COLLECTION}) {
        const std::string path = kind == META_KIND_DATAOBJ ? obj_ : coll;
        ASSERT_EQ(nimboWinAddUserMetadata(conn, path, kind, "colour", "blue", ""), 0);
        ASSERT_EQ(nimboWinAddUserMetadata(conn, path, kind, "length", "3", "m"), 0);
        Triples t = get(path, kind);
        EXPECT_EQ(t.attrs, (std::vector<std::string>{"colour", "length"})) << path;
        EXPECT_EQ(t.values, (std::vector<std::string>{"blue", "3"}));
        EXPECT_EQ(t.units, (std::vector<std::string>{"", "m"}));
        // The delete names the whole triple, with its empty unit, and leaves the other one alone.
        ASSERT_EQ(nimboWinDeleteUserMetadata(conn, path, kind, "colour", "blue", ""), 0);
        EXPECT_EQ(get(path, kind).attrs, (std::vector<std::string>{"length"}));
    }
}

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
TEST_F(UserMetaTest, HundredAndTwentyAvusArriveOverThreePages) {
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(
            nimboWinAddUserMetadata(conn, obj_, META_KIND_DATAOBJ, "a" + std::to_string(i), std::to_string(i), "u"), 0);
    Triples t = get(obj_, META_KIND_DATAOBJ);
    ASSERT_EQ(t.attrs.size(), 120u);
    ASSERT_EQ(t.values.size(), 120u);
    ASSERT_EQ(t.units.size(), 120u);
    std::vector<std::string> sorted = t.values;
    // The order of arrival is not relied on. Values are compared as numbers, since as text "10"
    // would come before "9".
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    for (int i = 0; i < 120; ++i) EXPECT_EQ(sorted[i], std::to_string(i));
    // Uses the lists as they arrived: attribute "a57" must stand beside value "57", which a slip
    // between pages would break.
    for (size_t i = 0; i < t.attrs.size(); ++i) EXPECT_EQ(t.attrs[i], "a" + t.values[i]) << "triples stay together";
}
NIMBO_GCC12_FALSE_RESTRICT_END

TEST_F(UserMetaTest, BadKindsAndLengthsSendNothing) {
    std::vector<std::string> a, v, u;
    EXPECT_EQ(nimboWinGetUserMetadata(conn, obj_, 3, a, v, u), -1);
    EXPECT_EQ(nimboWinAddUserMetadata(conn, obj_, 0, "x", "y", ""), -1);
    EXPECT_EQ(nimboWinDeleteUserMetadata(conn, obj_, 7, "x", "y", ""), -1);
    // 1024 characters are too many for an attribute or a unit; the value is tried with 2048.
    EXPECT_EQ(nimboWinAddUserMetadata(conn, obj_, META_KIND_DATAOBJ, std::string(1024, 'a'), "y", ""),
              USER_STRLEN_TOOLONG);
    EXPECT_EQ(nimboWinAddUserMetadata(conn, obj_, META_KIND_DATAOBJ, "x", std::string(2048, 'v'), ""),
              USER_STRLEN_TOOLONG);
    EXPECT_EQ(nimboWinAddUserMetadata(conn, obj_, META_KIND_DATAOBJ, "x", "y", std::string(1024, 'u')),
              USER_STRLEN_TOOLONG);
    // Still empty, so none of the refused calls stored a triple.
    EXPECT_TRUE(get(obj_, META_KIND_DATAOBJ).attrs.empty());
}

TEST_F(UserMetaTest, NothingFoundLeavesTheListsAsTheyWere) {
    // Filled beforehand, so a call that cleared the lists would show. An absent object gives
    // status 0, not an error.
    std::vector<std::string> a{"x"}, v{"y"}, u{"z"};
    ASSERT_EQ(nimboWinGetUserMetadata(conn, coll + "/absent", META_KIND_DATAOBJ, a, v, u), 0);
    EXPECT_EQ(a, (std::vector<std::string>{"x"}));
}

}  // namespace
