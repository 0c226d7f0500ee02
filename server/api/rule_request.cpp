// API 625: run a rule, with the client actions it asks for.

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/log.h"
#include "core/ms_param.h"
#include "core/msg.h"
#include "core/records.h"
#include "server/access/identity.h"
#include "server/api/data_requests.h"
#include "server/base/config.h"
#include "server/base/data_records.h"
#include "server/catalogue/catalogue.h"
#include "server/data/data_transfer.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/rules/rule_exec.h"
#include "server/rules/rule_lang.h"
#include "server/rules/rule_pending.h"

namespace {

// Label of the parameter that carries the rule's output text and status. ruleReply adds it itself
// and skips it when the client also lists it by name.
const char* const RULE_EXEC_OUT = "ruleExecOut";
// The label is what tells the client the direction of the transfer, since both actions carry the
// same DataObjInp record.
const char* const CL_PUT_ACTION = "CL_PUT_ACTION";
const char* const CL_GET_ACTION = "CL_GET_ACTION";
const char* const LOCAL_PATH_KW = "localPath";

// Releases the array together with the parameters in it; handed to the reply as the way to dispose
// of its output.
void freeParamArray(MsParamArray* array) {
    if (array) freeStruct(array, "MsParamArray_PI", nullptr);
}

// The requests a client sends while it carries out an action.
struct ActionApi {
    int apiNumber;
    const char* inInstruction;
    // Null where the answer carries no packed record, just a status and possibly bytes.
    const char* outInstruction;
    Handler handler;
};

// While an action runs, only these requests are served. Any other number is answered with
// SYS_NOT_SUPPORTED and the exchange goes on.
const ActionApi ACTION_APIS[] = {
    {606, "DataObjInp_PI", "PortalOprOut_PI", handleDataObjPut},
    {608, "DataObjInp_PI", "PortalOprOut_PI", handleDataObjGet},
    {675, "OpenedDataObjInp_PI", nullptr, handleDataObjRead},
    {676, "OpenedDataObjInp_PI", nullptr, handleDataObjWrite},
    {626, "INT_PI", nullptr, handleOprComplete},
};

// Gives a running rule its two ways out: queueing a delayed rule and having the client move a
// file. It keeps a reference to the session, so it must not outlive it; handleExecMyRule creates
// it on the stack for one run.
class SessionRuleHost : public RuleHost {
public:
    explicit SessionRuleHost(Session& session) : session_(session) {}

    int queueDelayed(const std::string& ruleName, std::int64_t seconds, const std::string& body,
                     std::string& error) override {
        PendingRule rule;
        rule.name = ruleName;
        // The client's name and zone are stored with the rule because this session may be gone
        // when it falls due.
        rule.userName = session_.identity().clientUser;
        rule.userZone = session_.identity().clientZone;
        // The delay is relative to the catalogue's clock: 30 seconds requested at 1000 give a due
        // time of 1030.
        rule.dueTime = catalogueNow() + seconds;
        rule.body = body;
        // The length check comes before queueing, so a body over the configured limit leaves no
        // entry behind.
        if (int status = refuseLongRuleBody(body, session_.config().ruleBodyLimit, error); status < 0) return status;
        queuePendingRule(session_.catalogue().db(), rule, session_.config().host);
        return 0;
    }

    // Reverses the roles for a while: the server sends a request as a reply to the rule call, then
    // serves the client's transfers on the same connection until the client reports the result.
    // The rule waits in this call meanwhile.
    int clientAction(bool put, const std::string& objPath, const std::string& localPath, std::string& error) override {
        int status = askClient(put, objPath, localPath);
        if (status < 0) {
            error = "the client connection failed during the action";
            return status;
        }
        return serveUntilActionDone(error);
    }

private:
    int askClient(bool put, const std::string& objPath, const std::string& localPath) {
        auto* inp = newRecord<DataObjInp>();
        setSlot(inp->objPath, objPath);
        addKeyVal(&inp->condInput, LOCAL_PATH_KW, localPath.c_str());
        MsParamArray params{};
        addMsParam(&params, put ? CL_PUT_ACTION : CL_GET_ACTION, "DataObjInp_PI", inp, nullptr, 0);
        // The special status marks this message as a request to the client and not as the final
        // answer to the rule call.
        int status = session_.sendReply(SYS_SVR_TO_CLI_MSI_REQUEST, "MsParamArray_PI", &params);
        resetParamArray(&params, 1);
        return status;
    }

    // Serves the client's transfer requests until the 626 that reports the
    // action itself (one that comes while no transfer is open).
    int serveUntilActionDone(std::string& error) {
        for (;;) {
            std::string type;
            int api = 0;
            BytesBuf record{0, nullptr}, bytes{0, nullptr};
            int status = session_.readMessage(type, api, record, bytes);
            // A failed read and a message that is no API request both end the action. In the
            // second case the read status is not negative, so an error code is supplied to keep
            // the failure from looking like success.
            if (status < 0 || type != KOLT_API_REQ_T) {
                std::free(record.buf);
                std::free(bytes.buf);
                error = "the client left during the action";
                return status < 0 ? status : SYS_SVR_TO_CLI_MSI_NO_EXIST;
            }
            int actionStatus = 0;
            bool done = false;
            status = serveOne(api, record, bytes, actionStatus, done);
            std::free(record.buf);
            std::free(bytes.buf);
            // Two results are kept apart: status tells whether the connection still works, while
            // actionStatus is the client's own verdict and may itself be negative.
            if (status < 0) return status;
            if (done) return actionStatus;
        }
    }

    // Answers one request. A failing handler does not end the action, because its status is sent
    // to the client and 0 is returned here; a negative return means that a reply could not be
    // sent.
    int serveOne(int api, const BytesBuf& record, const BytesBuf& bytes, int& actionStatus, bool& done) {
        const ActionApi* entry = nullptr;
        for (const auto& a : ACTION_APIS)
            if (a.apiNumber == api) entry = &a;
        if (!entry) return session_.sendReply(SYS_NOT_SUPPORTED, nullptr, nullptr) < 0 ? SYS_NOT_SUPPORTED : 0;
        void* in = nullptr;
        if (unpackStruct(record.buf, record.buflen, &in, entry->inInstruction, nullptr, session_.protocol()) < 0)
            return session_.sendReply(SYS_API_INPUT_ERR, nullptr, nullptr) < 0 ? SYS_API_INPUT_ERR : 0;
        ApiRequest request;
        request.apiNumber = api;
        request.inInstruction = entry->inInstruction;
        request.inRecord = in;
        request.inBytes = bytes;
        ApiReply reply;
        int status;
        // With descriptors open, a 626 belongs to a transfer and goes to handleOprComplete. With
        // none open it reports the action itself, and its integer becomes the result.
        if (api == 626 && descriptorsOf(session_).empty()) {
            actionStatus = static_cast<INT*>(in)->myInt;
            done = true;
            status = 0;
        } else {
            // A catalogue failure becomes an ordinary status, so the input is still freed and the
            // client still gets its answer.
            try {
                status = entry->handler(session_, request, reply);
            } catch (const CatalogueError& e) {
                status = e.status;
            }
        }
        // Nothing may use the request's record after this; the value of a final 626 has been
        // copied out above.
        freeStruct(in, entry->inInstruction, nullptr);
        int sent = session_.sendReply(status, entry->outInstruction, reply.outRecord.get(),
                                      reply.outBytes.buf ? &reply.outBytes : nullptr);
        // The byte buffer is released by hand here, whereas the output record stays with the reply
        // object.
        std::free(reply.outBytes.buf);
        return sent < 0 ? sent : 0;
    }

    Session& session_;
};

// Turns string and integer parameters into text, so an integer 42 becomes "42". Other types and
// incomplete entries are skipped without an error, and a repeated label keeps its last value.
std::map<std::string, std::string> inputParams(const MsParamArray* array) {
    std::map<std::string, std::string> params;
    if (!array) return params;
    for (int i = 0; i < array->paramLen; i++) {
        const MsParam* p = array->msParam[i];
        if (!p || !p->label || !p->type || !p->inOutStruct) continue;
        if (std::strcmp(p->type, STR_MS_T) == 0)
            params[p->label] = static_cast<const char*>(p->inOutStruct);
        else if (std::strcmp(p->type, INT_MS_T) == 0)
            params[p->label] = std::to_string(*static_cast<const int*>(p->inOutStruct));
    }
    return params;
}

// Builds the answer from the output text and the values the client asked for by name. The text is
// stored with its length and without a terminator.
MsParamArray* ruleReply(const RuleOutcome& outcome, const std::string& outParamDesc, int status) {
    auto* array = newRecord<MsParamArray>();
    auto* out = newRecord<ExecCmdOut>();
    if (!outcome.output.empty()) {
        out->stdoutBuf.buflen = static_cast<int>(outcome.output.size());
        out->stdoutBuf.buf = std::malloc(outcome.output.size());
        std::memcpy(out->stdoutBuf.buf, outcome.output.data(), outcome.output.size());
    }
    out->status = status;
    addMsParam(array, RULE_EXEC_OUT, "ExecCmdOut_PI", out, nullptr, 0);
    size_t start = 0;
    // The names are separated by '%'. For "*a%ruleExecOut%b" the loop handles *a, skips the
    // reserved label and handles b. After the last name start is one past the size, which ends the
    // loop, and a trailing '%' merely yields an empty name.
    while (start <= outParamDesc.size()) {
        size_t end = outParamDesc.find('%', start);
        if (end == std::string::npos) end = outParamDesc.size();
        std::string name = outParamDesc.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == RULE_EXEC_OUT || name == "null") continue;
        auto found = outcome.values.find(name);
        // A name is tried as written first, then without its leading '*', so "*a" also finds a
        // value stored as "a". A name found in neither form is left out of the reply.
        if (found == outcome.values.end() && name[0] == '*') found = outcome.values.find(name.substr(1));
        if (found != outcome.values.end())
            addMsParam(array, name.c_str(), STR_MS_T, const_cast<char*>(found->second.c_str()), nullptr, 0);
    }
    return array;
}

}  // namespace

int handleExecMyRule(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto* inp = static_cast<ExecMyRuleInp*>(request.inRecord);
    // The field is a fixed array, so the length is bounded by its size in case the text fills it
    // without a terminator.
    std::string text(inp->myRule, strnlen(inp->myRule, sizeof inp->myRule));
    Rule rule;
    std::string error;
    int status = parseRule(text, rule, error);
    if (status < 0) {
        reply.addError("rule syntax: " + error);
        return status;
    }
    RuleOutcome outcome;
    // The inputs go into the same map that ruleReply later reads its named outputs from.
    outcome.values = inputParams(inp->inpParamArray);
    SessionRuleHost host(session);
    status = runRule(rule, host, outcome);
    if (status < 0) {
        writeLog(LOG_NOTICE, "rule %s of %s failed: %s", rule.name.c_str(), session.identity().clientUser.c_str(),
                 outcome.error.c_str());
        reply.addError(outcome.error);
    }
    std::string desc(inp->outParamDesc, strnlen(inp->outParamDesc, sizeof inp->outParamDesc));
    // A rule that parsed but failed still returns its output and status to the client. A syntax
    // error returned earlier with a message alone.
    reply.setOutput(ruleReply(outcome, desc, status), freeParamArray);
    return status;
}
