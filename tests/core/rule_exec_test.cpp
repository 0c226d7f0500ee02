/*
 * Runs rule execution and pending-rule deletion through the client calls against a scripted
 * FakePeer, then checks what the peer received. The main test plays a server that answers a rule
 * request by asking the client for a file transfer: the client acts or refuses, reports a status,
 * and then gets the rule's output. Fake transfer functions append to a shared list, so a refusal
 * shows up as an empty list. Replies are queued on the peer before connecting, and its recorded
 * requests are read after the connection is closed and the peer joined.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/ms_param.h"
#include "core/msg.h"
#include "core/record_free.h"
#include "core/rule_exec.h"
#include "support/fake_peer.h"

namespace {

struct TransferCall {
    std::string kind;
    std::string objPath;
    std::string localPath;
};
// Shared by both fakes and not tied to a connection, so the action loop test clears it before each
// case.
std::vector<TransferCall> transferCalls;
// Nonzero and positive, so finding 3 in the client's report shows that the transfer function's own
// return value was passed on, not a plain success status of 0.
constexpr int TRANSFER_RESULT = 3;

int fakePut(ClientConn*, DataObjInp* dataObjInp, const char* localPath) {
    transferCalls.push_back({"put", dataObjInp->objPath, localPath});
    return TRANSFER_RESULT;
}

int fakeGet(ClientConn*, DataObjInp* dataObjInp, const char* localPath) {
    transferCalls.push_back({"get", dataObjInp->objPath, localPath});
    return TRANSFER_RESULT;
}

// A reply parameter array with one action parameter (or none for an empty
// label).
std::string actionParams(const char* label, const char* localPath) {
    // The parameter points at this local record, which is sound because packing turns everything
    // into bytes before the function returns.
    DataObjInp action{};
    std::snprintf(action.objPath, sizeof(action.objPath), "/z/home/alice/obj");
    if (localPath != nullptr) addKeyVal(&action.condInput, "localPath", localPath);
    MsParam param{const_cast<char*>(label), const_cast<char*>("DataObjInp_PI"), &action, nullptr};
    MsParam* params[] = {&param};
    // An empty label gives length 0 with a null pointer array, which is how the "no action
    // parameter" case is built.
    MsParamArray array{label[0] ? 1 : 0, 0, label[0] ? params : nullptr};
    std::string packed = packRecordBytes(&array, "MsParamArray_PI", PROT_NATIVE);
    // Must follow packing, since the packed record includes these key-value pairs.
    clearKeyVal(&action.condInput);
    return packed;
}

std::string ruleOutput() {
    char text[] = "done";
    MsParam param{const_cast<char*>("ruleExecOut"), const_cast<char*>("STR_PI"), text, nullptr};
    MsParam* params[] = {&param};
    MsParamArray array{1, 0, params};
    return packRecordBytes(&array, "MsParamArray_PI", PROT_NATIVE);
}

// Starts the peer before asking for its port. A failed connection is recorded here without
// stopping the test, so callers still assert that the result is not null.
ClientConn* connectTo(FakePeer& peer) {
    peer.start();
    RErrMsg err{};
    ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "z", 0, &err);
    EXPECT_NE(conn, nullptr) << err.msg;
    return conn;
}

TEST(RuleExec, ClientActionLoop) {
    struct Case {
        const char* name;
        const char* label;
        const char* localPath;
        const char* rule;
        const char* inputValue;  // a STR_PI input parameter, or null
        bool registered;
        int reported;          // status sent with API 626
        const char* transfer;  // expected transfer call, or null
    };
    // A transfer is expected only when the path equals a file argument named for the same
    // direction. With clientPut(/z/obj, /tmp/abc), a put of /tmp/a is refused because a matching
    // prefix is not enough. A path named for both upload and download is refused for get. In the
    // input case, *Path stands for the parameter of that label, so /tmp/out.txt is accepted,
    // whereas with the value /tmp/x another path is refused.
    const Case cases[] = {
        {"no action parameter", "", nullptr, "myRule{}", nullptr, true, SYS_SVR_TO_CLI_MSI_NO_EXIST, nullptr},
        {"put without local path", CL_PUT_ACTION, nullptr, "myRule{}", nullptr, true, USER_FILE_DOES_NOT_EXIST,
         nullptr},
        {"put of the rule's upload file", CL_PUT_ACTION, "/tmp/in.txt", "r||clientPut(/z/obj, /tmp/in.txt)|nop",
         nullptr, true, TRANSFER_RESULT, "put"},
        {"quoted upload file", CL_PUT_ACTION, "/tmp/a, b", "r||echo(x); clientPut (/z/obj, \"/tmp/a, b\")|nop", nullptr,
         true, TRANSFER_RESULT, "put"},
        {"get of a download file given by an input", CL_GET_ACTION, "/tmp/out.txt", "r||clientGet(/z/obj, *Path)|nop",
         "/tmp/out.txt", true, TRANSFER_RESULT, "get"},
        {"get of a path the user never named", CL_GET_ACTION, "/home/alice/.ssh/id_rsa",
         "r||clientGet(/z/obj, *Path)|nop", "/tmp/x", true, USER_ACCESS_DENIED, nullptr},
        {"path only a prefix of a named path", CL_PUT_ACTION, "/tmp/a", "r||clientPut(/z/obj, /tmp/abc)|nop", nullptr,
         true, USER_ACCESS_DENIED, nullptr},
        {"a word of the rule that is no file argument", CL_GET_ACTION, "nop", "r||nop|nop", nullptr, true,
         USER_ACCESS_DENIED, nullptr},
        {"a path beside the named one", CL_GET_ACTION, "../escaped", "r||clientGet(/z/obj, escaped)|nop", nullptr, true,
         USER_ACCESS_DENIED, nullptr},
        {"an object path is no local file", CL_GET_ACTION, "/z/obj", "r||clientGet(/z/obj, out.txt)|nop", nullptr, true,
         USER_ACCESS_DENIED, nullptr},
        {"get of the rule's upload file", CL_GET_ACTION, "/tmp/in.txt", "r||clientPut(/z/obj, /tmp/in.txt)|nop",
         nullptr, true, USER_ACCESS_DENIED, nullptr},
        {"get of a file named for upload and download", CL_GET_ACTION, "/tmp/in.txt",
         "r||clientPut(/z/a, /tmp/in.txt); clientGet(/z/b, /tmp/in.txt)|nop", nullptr, true, USER_ACCESS_DENIED,
         nullptr},
        {"put of the rule's download file", CL_PUT_ACTION, "/tmp/out.txt", "r||clientGet(/z/obj, /tmp/out.txt)|nop",
         nullptr, true, USER_ACCESS_DENIED, nullptr},
        {"file argument inside quoted text", CL_GET_ACTION, "/tmp/q", "r||echo(\"clientGet(/z/obj, /tmp/q)\")|nop",
         nullptr, true, USER_ACCESS_DENIED, nullptr},
        {"a name with a newline", CL_GET_ACTION, "/tmp/a\nb", "r||clientGet(/z/obj, \"/tmp/a\nb\")|nop", nullptr, true,
         USER_ACCESS_DENIED, nullptr},
        {"a name with an escape", CL_PUT_ACTION, "/tmp/\x1b]2;x", "r||clientPut(/z/obj, \"/tmp/\x1b]2;x\")|nop",
         nullptr, true, USER_ACCESS_DENIED, nullptr},
        {"no transfer registered", CL_PUT_ACTION, "/tmp/in.txt", "r||clientPut(/z/obj, /tmp/in.txt)|nop", nullptr,
         false, USER_NO_SUPPORT_ERR, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transferCalls.clear();
        // Null for both removes whatever the previous case registered.
        setClientActionTransfers(c.registered ? fakePut : nullptr, c.registered ? fakeGet : nullptr);
        FakePeer peer;
        // The first request is answered with the action to perform. The second, the client's
        // status report, gets two replies in a row: one for the report itself and one that ends
        // the rule and carries its output.
        peer.expectRequest()
            .reply(FakeReply::status(SYS_SVR_TO_CLI_MSI_REQUEST).rawRecord(actionParams(c.label, c.localPath)))
            .expectRequest()
            .reply(FakeReply::status(0))
            .reply(FakeReply::status(0).rawRecord(ruleOutput()));
        ClientConn* conn = connectTo(peer);
        ASSERT_NE(conn, nullptr);

        ExecMyRuleInp inp{};
        std::snprintf(inp.myRule, sizeof(inp.myRule), "%s", c.rule);
        std::snprintf(inp.outParamDesc, sizeof(inp.outParamDesc), "ruleExecOut");
        MsParamArray inputs{};
        // Without an input value, inpParamArray stays null from the zero initialisation.
        if (c.inputValue) {
            addMsParam(&inputs, "*Path", "STR_PI", const_cast<char*>(c.inputValue), nullptr, 0);
            inp.inpParamArray = &inputs;
        }
        MsParamArray* out = nullptr;
        testing::internal::CaptureStderr();
        // A refused or failed transfer still gives 0 here: its status travels in the report, while
        // this call returns the status of the rule's final reply.
        EXPECT_EQ(rcExecMyRule(conn, &inp, &out), 0);
        std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_NE(out, nullptr);
        MsParam* result = findParamByLabel(out, "ruleExecOut");
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(static_cast<char*>(result->inOutStruct), "done");
        freeRecord(out);
        resetParamArray(&inputs, 1);
        closeConnection(conn);
        peer.join();

        auto requests = peer.requests();
        // A lower bound, so requests sent after these two do not fail the test.
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[0].header.intInfo, 625);
        EXPECT_EQ(requests[1].header.intInfo, 626);
        auto* reported = static_cast<INT*>(requests[1].unpack("INT_PI", PROT_NATIVE));
        ASSERT_NE(reported, nullptr);
        EXPECT_EQ(reported->myInt, c.reported);
        std::free(reported);
        if (c.transfer) {
            ASSERT_EQ(transferCalls.size(), 1u);
            EXPECT_EQ(transferCalls[0].kind, c.transfer);
            EXPECT_EQ(transferCalls[0].objPath, "/z/home/alice/obj");
            EXPECT_EQ(transferCalls[0].localPath, c.localPath);
        } else {
            EXPECT_TRUE(transferCalls.empty());
        }
        if (c.reported == USER_ACCESS_DENIED) {
            const std::string path = c.localPath;
            // For example, newline is 10 and escape is 27, both below 0x20 (32). For such paths
            // the log must hold the words "control character"; for other refused paths it must
            // hold the path itself.
            const bool control = std::any_of(path.begin(), path.end(), [](char ch) { return ch < 0x20; });
            EXPECT_NE(logged.find(control ? "control character" : path), std::string::npos) << logged;
            // The raw escape byte must not reach the terminal output, even when the refused path
            // contains it.
            EXPECT_EQ(logged.find('\x1b'), std::string::npos);
        }
    }
    // The registration takes no connection, so it would otherwise outlast this test.
    setClientActionTransfers(nullptr, nullptr);
}

// Covers a rule that fails at once: the negative status becomes the return value, no output array
// is produced, and the server's message lands on the connection's error stack.
TEST(RuleExec, FinalStatusAndRequestRecord) {
    FakePeer peer;
    peer.expectRequest().reply(FakeReply::status(-1101000).errors({{-1101000, "rule failed"}}, PROT_NATIVE));
    ClientConn* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    ExecMyRuleInp inp{};
    std::snprintf(inp.myRule, sizeof(inp.myRule), "myTest{writeLine(\"stdout\",\"hi\")}");
    std::snprintf(inp.outParamDesc, sizeof(inp.outParamDesc), "ruleExecOut");
    MsParamArray* out = nullptr;
    EXPECT_EQ(rcExecMyRule(conn, &inp, &out), -1101000);
    EXPECT_EQ(out, nullptr);
    // The stack is reached through conn, so it is checked before the connection is closed.
    ASSERT_NE(conn->errorStack, nullptr);
    EXPECT_STREQ(conn->errorStack->rErrMsg[0]->msg, "rule failed");
    closeConnection(conn);
    peer.join();
    auto requests = peer.requests();
    ASSERT_GE(requests.size(), 1u);
    auto* sent = static_cast<ExecMyRuleInp*>(requests[0].unpack("ExecMyRuleInp_PI", PROT_NATIVE));
    ASSERT_NE(sent, nullptr);
    EXPECT_STREQ(sent->myRule, inp.myRule);
    EXPECT_STREQ(sent->outParamDesc, "ruleExecOut");
    // No inputs were set, and the null pointer must still be null after the trip over the wire.
    EXPECT_EQ(sent->inpParamArray, nullptr);
    freeRecord(sent);
}

// Deletion is a single exchange: the id goes out as text in request 624 and the reply's status is
// the return value.
TEST(RuleExec, PendingRuleDeletion) {
    FakePeer peer;
    peer.expectRequest().reply(FakeReply::status(0));
    ClientConn* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    RULE_EXEC_DEL_INP inp{};
    std::snprintf(inp.ruleExecId, sizeof(inp.ruleExecId), "10042");
    EXPECT_EQ(apiRuleExecDel(conn, &inp), 0);
    closeConnection(conn);
    peer.join();
    auto requests = peer.requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].header.intInfo, 624);
    auto* sent = static_cast<RULE_EXEC_DEL_INP*>(requests[0].unpack("RULE_EXEC_DEL_INP_PI", PROT_NATIVE));
    ASSERT_NE(sent, nullptr);
    EXPECT_STREQ(sent->ruleExecId, "10042");
    std::free(sent);
}

}  // namespace
