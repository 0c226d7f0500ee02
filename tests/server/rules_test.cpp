// The rule language of nimbo-server through API 625, delayed rules (624 and
// the pending-rule columns) and client actions, against a real server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/login.h"
#include "core/ms_param.h"
#include "core/record_free.h"
#include "core/rule_exec.h"
#include "grid_client.h"
#include "support/server_fixture.h"

namespace fs = std::filesystem;

namespace {

// Sends rule texts of the form name|condition|actions|recovery to a server and checks the status,
// the echoed output, the named outputs and the error messages that come back. One grid serves the
// whole suite, so objects and queued rules outlive the test that made them, while connections are
// closed after each test. Client actions call back into the transfer functions registered at suite
// start while runRule is still waiting for its reply. Delayed rules are seen only through the
// pending-rule query, which the tests poll.
struct RuleResult {
    int status = 0;
    std::string output;
    std::map<std::string, std::string> values;  // STR_PI output parameters
    std::string errors;                         // the server's error stack
};

RuleResult runRule(ClientConn* conn, const std::string& text,
                   const std::vector<std::pair<std::string, std::string>>& inputs = {},
                   const std::string& outParams = "") {
    ExecMyRuleInp inp{};
    std::snprintf(inp.myRule, sizeof inp.myRule, "%s", text.c_str());
    std::snprintf(inp.outParamDesc, sizeof inp.outParamDesc, "%s", outParams.c_str());
    MsParamArray params{};
    for (const auto& [label, value] : inputs)
        addMsParam(&params, label.c_str(), STR_MS_T, const_cast<char*>(value.c_str()), nullptr, 0);
    // Without inputs the pointer stays null, so no parameter array is sent instead of an empty
    // one.
    if (!inputs.empty()) inp.inpParamArray = &params;
    MsParamArray* out = nullptr;
    RuleResult result;
    result.status = rcExecMyRule(conn, &inp, &out);
    resetParamArray(&params, 1);
    // Frees the reply when the function returns, which is why output and values are copied into
    // result.
    RecordPtr<MsParamArray> hold(out);
    for (int i = 0; out && i < out->paramLen; i++) {
        MsParam* p = out->msParam[i];
        // The echoed text arrives as a parameter with a label of its own and a different struct,
        // so it is told apart by label before the string parameters are read by type.
        if (std::string(p->label) == RULE_EXEC_OUT) {
            auto* cmd = static_cast<ExecCmdOut*>(p->inOutStruct);
            // The length comes from the buffer and not from a terminating zero.
            if (cmd && cmd->stdoutBuf.buf)
                result.output.assign(static_cast<char*>(cmd->stdoutBuf.buf), cmd->stdoutBuf.buflen);
        } else if (std::string(p->type) == STR_MS_T) {
            result.values[p->label] = static_cast<char*>(p->inOutStruct);
        }
    }
    for (int i = 0; conn->errorStack && i < conn->errorStack->count; i++)
        result.errors += std::string(conn->errorStack->rErrMsg[i]->msg) + "\n";
    return result;
}

// Client actions of the tests: whole files through inline transfers.
int putAction(ClientConn* conn, DataObjInp* inp, const char* localPath) {
    std::ifstream in(localPath, std::ios::binary);
    if (!in) return USER_FILE_DOES_NOT_EXIST;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the path is taken over from inp, and no force keyword is set. A second put to the same
    // object is therefore refused, which the last test relies on.
    DataObjInp put{};
    std::snprintf(put.objPath, sizeof put.objPath, "%s", inp->objPath);
    put.dataSize = static_cast<long long>(data.size());
    // The whole file travels inside the request, so there is no descriptor to write to or complete
    // afterwards.
    addKeyVal(&put.condInput, DATA_INCLUDED_KW, "");
    BytesBuf bs{static_cast<int>(data.size()), data.data()};
    PortalOprOut* out = nullptr;
    int status = _rcDataObjPut(conn, &put, &bs, &out);
    clearKeyVal(&put.condInput);
    std::free(out);
    return status;
}

int getAction(ClientConn* conn, DataObjInp* inp, const char* localPath) {
    DataObjInp get{};
    std::snprintf(get.objPath, sizeof get.objPath, "%s", inp->objPath);
    PortalOprOut* out = nullptr;
    BytesBuf bs{0, nullptr};
    int status = _rcDataObjGet(conn, &get, &out, &bs);
    std::free(out);
    // Only status 0 means that the bytes came in the reply. With any other status no local file is
    // made, and the status goes back to the rule as it is.
    if (status == 0) std::ofstream(localPath, std::ios::binary).write(static_cast<char*>(bs.buf), bs.buflen);
    std::free(bs.buf);
    return status;
}

struct PendingRow {
    std::string id, name, user, time;
};

std::vector<PendingRow> pendingRules(ClientConn* conn, const std::string& user) {
    GenQueryInp q{};
    q.maxRows = 150;
    // The columns are selected in rising order, so result index n holds column 1000 + n. The user
    // is read at index 3, which is the column 1003 of the condition below.
    for (int col = 1000; col <= 1011; col++) addInxIval(&q.selectInp, col, 0);
    addInxVal(&q.sqlCondInp, 1003, ("='" + user + "'").c_str());
    GenQueryOut* out = nullptr;
    int status = rcGenQuery(conn, &q, &out);
    clearInxIval(&q.selectInp);
    clearInxVal(&q.sqlCondInp);
    RecordPtr<GenQueryOut> hold(out);
    std::vector<PendingRow> rows;
    // A negative status gives an empty list, the same as an empty queue.
    if (status < 0 || !out) return rows;
    auto value = [&](int column, int row) {
        // Each result column is one block of cells, all reslen bytes wide, so row 2 starts at
        // value + 2 * reslen.
        return std::string(out->sqlResult[column].value + row * out->sqlResult[column].reslen);
    };
    for (int r = 0; r < out->rowCnt; r++) rows.push_back({value(0, r), value(1, r), value(3, r), value(5, r)});
    return rows;
}

class RulesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}});
        // Has to be set before a rule uses clientPut or clientGet, as these two functions do the
        // transfers for them.
        setClientActionTransfers(putAction, getAction);
    }
    static void TearDownTestSuite() { grid_.reset(); }

    // The fixture keeps the released pointer and closes it in TearDown, so tests must not close it
    // themselves. The password is built from the name and must match the users given at suite
    // start.
    ClientConn* login(const std::string& user) {
        int status = 0;
        ClientConn* conn = connectAs(*grid_, user, user + "-pw", &status).release();
        EXPECT_EQ(status, 0) << user;
        conns_.push_back(conn);
        return conn;
    }
    void TearDown() override {
        for (ClientConn* c : conns_) closeConnection(c);
    }

    static std::unique_ptr<TestGrid> grid_;
    std::vector<ClientConn*> conns_;
};

std::unique_ptr<TestGrid> RulesTest::grid_;

TEST_F(RulesTest, EchoSubstitutesLabelsAndReturnsNamedOutputs) {
    ClientConn* conn = login("alice");
    // The quoted text shows that semicolons, commas and parentheses inside quotes do not end an
    // action or an argument. With *name set to World, assign stores "done World", which comes back
    // because the last argument names *out.
    RuleResult r = runRule(conn, "greet||echo(Hello *name); echo(\"a; b, (c)\"); assign(*out, done *name)|nop",
                           {{"*name", "World"}}, "*out%ruleExecOut");
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "Hello World\na; b, (c)\n");
    EXPECT_EQ(r.values["*out"], "done World");
    EXPECT_EQ(runRule(conn, "quiet||nop|nop").output, "");
}

TEST_F(RulesTest, ConditionsChooseWhetherActionsRun) {
    ClientConn* conn = login("alice");
    struct Case {
        std::string condition;
        std::string expected;
    };
    // An empty condition counts as true. The input is labelled v without the star and is still
    // found as *v, so "*v == yes" compares yes with yes and runs the action.
    const Case cases[] = {{"", "ran\n"},          {"true", "ran\n"}, {"false", ""},
                          {"*v == yes", "ran\n"}, {"*v != yes", ""}, {"\"*v\" == \"no\"", ""}};
    for (const Case& c : cases) {
        RuleResult r = runRule(conn, "cond|" + c.condition + "|echo(ran)|nop", {{"v", "yes"}});
        EXPECT_EQ(r.status, 0) << c.condition << r.errors;
        EXPECT_EQ(r.output, c.expected) << c.condition;
    }
}

TEST_F(RulesTest, BadRulesFailWithAStatusAndAPlace) {
    ClientConn* conn = login("alice");
    struct Case {
        std::string rule;
        int status;
        std::string where;
    };
    // Places count from 1 within the named part: in "echo(x); launch(rockets)" the first action
    // with its semicolon takes 8 characters and the space is the ninth, so launch starts at
    // character 10. All cases share one connection, so a refused rule must leave it usable for the
    // next.
    const Case cases[] = {
        {"two|pipes", INPUT_ARG_NOT_WELL_FORMED_ERR, "exactly three"},
        {"a||b|c|d", INPUT_ARG_NOT_WELL_FORMED_ERR, "exactly three"},
        {"r||echo(x); launch(rockets)|nop", NO_RULE_OR_MSI_FUNCTION_FOUND_ERR, "launch\" (actions, character 10)"},
        {"r||echo(unbalanced|nop", INPUT_ARG_NOT_WELL_FORMED_ERR, "missing"},
        {"r||after(soon, echo(x))|nop", INPUT_ARG_NOT_WELL_FORMED_ERR, "seconds"},
        {"r|maybe|nop|nop", INPUT_ARG_NOT_WELL_FORMED_ERR, "condition"},
        {"r||clientPut(onlyone)|nop", INPUT_ARG_NOT_WELL_FORMED_ERR, "argument"},
        {"r||exec(\"/bin/sh\")|nop", NO_RULE_OR_MSI_FUNCTION_FOUND_ERR, "exec"},
        {"r||echo(*nobody)|nop", UNKNOWN_PARAM_IN_RULE_ERR, "*nobody"},
    };
    for (const Case& c : cases) {
        RuleResult r = runRule(conn, c.rule);
        EXPECT_EQ(r.status, c.status) << c.rule;
        EXPECT_NE(r.errors.find(c.where), std::string::npos) << c.rule << ": " << r.errors;
    }
}

TEST_F(RulesTest, DeeplyNestedRulesAreServedOrRefusedWithoutHarm) {
    // Uses bob because an accepted rule stays queued for an hour, and the test of delayed rules
    // counts the entries of alice.
    ClientConn* conn = login("bob");
    std::string nested = "nop";
    while (nested.size() + 40 < 20000) nested = "after(3600, " + nested + ")";
    // Each layer adds 13 characters, so the loop ends with 1536 layers and 19971 characters.
    // Running or refusing such a rule are both fine; the rule after it shows that the server still
    // answers.
    RuleResult r = runRule(conn, "deep||" + nested + "|nop");
    EXPECT_TRUE(r.status == 0 || r.status == INPUT_ARG_NOT_WELL_FORMED_ERR) << r.status << r.errors;
    EXPECT_EQ(runRule(conn, "after||echo(still here)|nop").output, "still here\n");
}

TEST_F(RulesTest, RecoveryRunsAfterAFailedAction) {
    ClientConn* conn = login("alice");
    RuleResult r = runRule(conn, "r||echo(first); echo(*missing); echo(never)|echo(recovered)");
    // The status stays that of the failed action although the recovery itself succeeded. The third
    // action is not run, and the message counts actions from 1.
    EXPECT_EQ(r.status, UNKNOWN_PARAM_IN_RULE_ERR);
    EXPECT_EQ(r.output, "first\nrecovered\n");
    EXPECT_NE(r.errors.find("action 2"), std::string::npos) << r.errors;
}

TEST_F(RulesTest, DelayedRulesAreListedDeletedAndRun) {
    ClientConn* alice = login("alice");
    ClientConn* bob = login("bob");
    ASSERT_EQ(runRule(alice, "later||after(3600, echo(much later))|nop").status, 0);
    auto rows = pendingRules(alice, "alice");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "later");
    EXPECT_EQ(rows[0].user, "alice");
    EXPECT_GT(std::stoll(rows[0].time), static_cast<long long>(std::time(nullptr)) + 3500);

    RULE_EXEC_DEL_INP del{};
    std::snprintf(del.ruleExecId, sizeof del.ruleExecId, "%s", rows[0].id.c_str());
    EXPECT_EQ(apiRuleExecDel(bob, &del), CAT_NO_ROWS_FOUND);
    EXPECT_EQ(apiRuleExecDel(alice, &del), 0);
    EXPECT_TRUE(pendingRules(alice, "alice").empty());
    EXPECT_LT(apiRuleExecDel(alice, &del), 0);

    // A due rule is run by the scheduler and leaves the queue; this one
    // queues a rule of its own, which shows that it ran.
    ASSERT_EQ(runRule(alice, "chain||after(0, echo(first); after(7200, nop))|nop").status, 0);
    auto isChained = [&] {
        auto now = pendingRules(alice, "alice");
        return now.size() == 1 && std::stoll(now[0].time) > static_cast<long long>(std::time(nullptr)) + 7000;
    };
    for (int i = 0; i < 600 && !isChained(); i++) ::usleep(100000);
    EXPECT_TRUE(isChained());
}

TEST_F(RulesTest, DelayedRuleBodiesHaveACap) {
    ClientConn* bob = login("bob");
    // The default cap is 64 KiB; labels are replaced before the body is kept.
    RuleResult large = runRule(bob, "large||after(3600, echo(*big))|nop", {{"*big", std::string(70000, 'b')}});
    EXPECT_EQ(large.status, USER_STRLEN_TOOLONG);
    EXPECT_NE(large.errors.find("ruleBodyLimit"), std::string::npos) << large.errors;
    EXPECT_TRUE(pendingRules(bob, "bob").empty());
    RuleResult fits = runRule(bob, "fits||after(3600, echo(*big))|nop", {{"*big", std::string(60000, 'b')}});
    EXPECT_EQ(fits.status, 0) << fits.errors;
    auto rows = pendingRules(bob, "bob");
    ASSERT_EQ(rows.size(), 1u);
    RULE_EXEC_DEL_INP del{};
    std::snprintf(del.ruleExecId, sizeof del.ruleExecId, "%s", rows[0].id.c_str());
    EXPECT_EQ(apiRuleExecDel(bob, &del), 0);
}

TEST_F(RulesTest, ClientActionsMoveFilesDuringTheRule) {
    ClientConn* conn = login("alice");
    fs::path dir = fs::temp_directory_path() / ("nimbo-rule-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string up = (dir / "up.txt").string(), down = (dir / "down.txt").string();
    std::ofstream(up) << "sent by a rule";
    std::string obj = grid_->home("alice") + "/from-rule";
    // The actions run in order, so clientGet finds the object that clientPut has just stored, and
    // the text must come back unchanged in another local file.
    RuleResult r = runRule(conn, "io||echo(before); clientPut(" + obj + ", " + up + "); clientGet(" + obj + ", " +
                                     down + "); echo(after)|nop");
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "before\nafter\n");
    std::ifstream got(down);
    std::string content((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "sent by a rule");

    // A failed action fails the rule, and the recovery says so.
    RuleResult again = runRule(conn, "io2||clientPut(" + obj + ", " + up + ")|echo(put refused)");
    // The status of the client's own transfer function comes back as the status of the rule, after
    // the recovery has run.
    EXPECT_EQ(again.status, OVERWITE_WITHOUT_FORCE_FLAG);
    EXPECT_EQ(again.output, "put refused\n");
    fs::remove_all(dir);
}

}  // namespace
