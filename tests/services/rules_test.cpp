/*
 * Exercises rule submission and the pending-rule calls from both ends. The first suite runs rules
 * as alice on a shared real grid and checks status and output text. The second lets a FakePeer
 * answer with status 0, then unpacks the recorded request to see what went over the wire. There
 * the connection is closed before join(), because the peer thread keeps reading until the client
 * is gone.
 */
#include <gtest/gtest.h>

#include "service_grid.h"
#include "services/rules.h"

namespace {

using namespace svctest;

class RulesTest : public AliceSuite {};

TEST_F(RulesTest, InputIsSplitIntoParameters) {
    std::string output;
    // Pieces are split at '%' and then at '='. The C++ literal holds b=\2, and the backslash is
    // dropped, so b prints as 2. The piece c has no '=' and yields no parameter.
    ASSERT_EQ(nimboWinExecRule(conn, "show||echo(a=*a);echo(b=*b)|nop", "a=1%b=\\2%c", "null", output), 0);
    EXPECT_EQ(output, "a=1\nb=2\n");
}

TEST_F(RulesTest, OutputAndFailures) {
    std::string output = "untouched";
    ASSERT_EQ(nimboWinExecRule(conn, "quiet||nop|nop", "", "", output), 0);
    EXPECT_EQ(output, "untouched") << "an empty rule output leaves the text";
    EXPECT_LT(nimboWinExecRule(conn, "bad||noSuchAction()|nop", "null", "null", output), 0);
    EXPECT_LT(nimboWinExecRule(conn, "missing||echo(*nothere)|nop", "", "", output), 0);
    // The length check has its own code, while the two cases above accept any negative status.
    EXPECT_EQ(nimboWinExecRule(conn, std::string(20480, 'r'), "", "", output), USER_STRLEN_TOOLONG);
}

TEST_F(RulesTest, PendingRulesAreListedFormattedAndDeleted) {
    std::string output;
    ASSERT_EQ(nimboWinExecRule(conn, "laterOne||after(3600, echo(one))|nop", "", "", output), 0);
    ASSERT_EQ(nimboWinExecRule(conn, "laterTwo||after(7200, echo(two))|nop", "", "", output), 0);

    // The stale entries show that a successful listing replaces the lists: appending would give
    // three entries instead of two.
    std::vector<std::string> ids{"stale"}, texts{"stale"};
    ASSERT_EQ(nimboWinListPendingRules(conn, "alice", "", ids, texts), 0);
    // The grid is shared by the suite, so this count holds only while no other test leaves a
    // pending rule for alice. This test itself leaves laterOne queued.
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(texts.size(), 2u);
    for (size_t i = 0; i < ids.size(); ++i) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It also ties texts[i] to ids[i].
        EXPECT_EQ(texts[i].rfind("id: " + ids[i] + "\r\n", 0), 0u) << texts[i];
        EXPECT_NE(texts[i].find("user_name: alice\r\n"), std::string::npos);
        EXPECT_NE(texts[i].find("\r\ntime: "), std::string::npos);
        EXPECT_NE(texts[i].find("exec_status: "), std::string::npos);
    }

    std::vector<std::string> oneIds, oneTexts;
    ASSERT_EQ(nimboWinListPendingRules(conn, "alice", "laterTwo", oneIds, oneTexts), 0);
    ASSERT_EQ(oneIds.size(), 1u);
    EXPECT_NE(oneTexts[0].find("name: laterTwo\r\n"), std::string::npos);

    ASSERT_EQ(nimboWinDeletePendingRule(conn, oneIds[0]), 0);
    std::vector<std::string> left, leftTexts;
    ASSERT_EQ(nimboWinListPendingRules(conn, "alice", "", left, leftTexts), 0);
    EXPECT_EQ(left.size(), 1u);

    std::vector<std::string> none{"kept"}, noneTexts{"kept"};
    ASSERT_EQ(nimboWinListPendingRules(conn, "bob", "", none, noneTexts), 0);
    EXPECT_EQ(none, (std::vector<std::string>{"kept"})) << "lists change only when rules were found";
}

}  // namespace

namespace {

TEST(RulesPeer, InputPiecesBecomeStringParameters) {
    const struct {
        const char* input;
        const char* outputDesc;
        std::vector<std::pair<std::string, std::string>> params;  // empty: no array at all
        // Separate from params because input "c" sends an array with no entries, whereas "null"
        // and "" send no array.
        bool arraySent;
        const char* sentDesc;
    } cases[] = {
        {"a=1%b=\\2%c", "null", {{"a", "1"}, {"b", "2"}}, true, ""},
        {"null", "*out", {}, false, "*out"},
        {"", "", {}, false, ""},
        {"c", "", {}, true, ""},
    };
    for (const auto& c : cases) {
        FakePeer peer;
        peer.expectRequest().reply(FakeReply::status(0));
        peer.start();
        ClientConn* conn = svctest::connectToPeer(peer);
        ASSERT_NE(conn, nullptr);
        std::string output;
        EXPECT_EQ(nimboWinExecRule(conn, "r||nop|nop", c.input, c.outputDesc, output), 0);
        closeConnection(conn);
        peer.join();
        ASSERT_EQ(svctest::apiRequestCount(peer), 1);
        // Unpacking allocates a new record, which is freed at the end of each case.
        auto* sent = static_cast<ExecMyRuleInp*>(peer.requests()[0].unpack("ExecMyRuleInp_PI", PROT_NATIVE));
        ASSERT_NE(sent, nullptr);
        EXPECT_STREQ(sent->myRule, "r||nop|nop");
        EXPECT_STREQ(sent->outParamDesc, c.sentDesc) << c.input;
        EXPECT_EQ(sent->inpParamArray != nullptr, c.arraySent) << c.input;
        std::vector<std::pair<std::string, std::string>> got;
        for (int i = 0; sent->inpParamArray != nullptr && i < sent->inpParamArray->paramLen; ++i) {
            const MsParam* p = sent->inpParamArray->msParam[i];
            EXPECT_STREQ(p->type, "STR_PI");
            got.emplace_back(p->label, static_cast<const char*>(p->inOutStruct));
        }
        EXPECT_EQ(got, c.params) << c.input;
        freeRecord(sent);
    }
}

}  // namespace
