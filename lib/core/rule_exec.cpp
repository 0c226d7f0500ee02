/*
 * Runs a rule on the server and, as long as the reply status asks for it, serves client actions:
 * find the action in the reply, check its path, transfer the file, report the status, read the
 * next reply. The path comes from the server's reply, so it is compared with the rule text and
 * string inputs of this call before a transfer starts. The two transfer functions are shared by
 * all connections and must be registered before a rule needs them.
 */
#include "core/rule_exec.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "core/api.h"
#include "core/api_table.h"
#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/log.h"
#include "core/msg.h"
#include "core/ms_param.h"
#include "core/record_free.h"

namespace {

constexpr const char* LOCAL_PATH_KW = "localPath";

ClientActionTransfer putTransfer = nullptr;
ClientActionTransfer getTransfer = nullptr;

// Characters that continue a path. A space, quote, comma or equals sign is not among them and so
// ends one.
bool isPathChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._-/~+@#:\\", c) != nullptr;
}

// True when path occurs in text as a whole word: not as part of a longer path.
bool namesPath(std::string_view text, std::string_view path) {
    // Looking for /tmp/a in "/tmp/ab /tmp/a", the hit at 0 is rejected because b follows, and the
    // hit at 8 is accepted because the text ends after it.
    for (size_t at = text.find(path); at != std::string_view::npos; at = text.find(path, at + 1)) {
        size_t end = at + path.size();
        bool startOk = at == 0 || !isPathChar(text[at - 1]);
        bool endOk = end == text.size() || !isPathChar(text[end]);
        if (startOk && endOk) return true;
    }
    return false;
}

// The user named the path in this call: in the rule text or in one of the
// text input parameters.
bool userNamedPath(const ExecMyRuleInp* execMyRuleInp, const char* localPath) {
    std::string_view path(localPath);
    // The length is capped at META_STR_LEN, so the search stays bounded even if the field has no
    // terminator.
    if (namesPath(std::string_view(execMyRuleInp->myRule, strnlen(execMyRuleInp->myRule, META_STR_LEN)), path)) {
        return true;
    }
    const MsParamArray* inputs = execMyRuleInp->inpParamArray;
    if (inputs == nullptr || inputs->msParam == nullptr) return false;
    for (int i = 0; i < inputs->paramLen; i++) {
        const MsParam* param = inputs->msParam[i];
        if (param == nullptr || param->type == nullptr || param->inOutStruct == nullptr) continue;
        // Other types hold records rather than text behind inOutStruct, so the type must match
        // before the cast below.
        if (std::strcmp(param->type, STR_MS_T) != 0) continue;
        if (namesPath(static_cast<const char*>(param->inOutStruct), path)) return true;
    }
    return false;
}

int runTransfer(ClientActionTransfer transfer, const char* action, ClientConn* conn,
                const ExecMyRuleInp* execMyRuleInp, DataObjInp* dataObjInp) {
    const char* localPath = getValByKey(&dataObjInp->condInput, LOCAL_PATH_KW);
    if (localPath == nullptr || localPath[0] == '\0') return USER_FILE_DOES_NOT_EXIST;
    // This comes before the check for a registered transfer, so an unnamed path gives
    // USER_ACCESS_DENIED even when no transfer is set.
    if (!userNamedPath(execMyRuleInp, localPath)) {
        writeLog(LOG_ERROR, "rcExecMyRule: %s for %s refused: the path is not named in the rule or its input",
                 action, localPath);
        return USER_ACCESS_DENIED;
    }
    if (transfer == nullptr) {
        writeLog(LOG_ERROR, "rcExecMyRule: %s for %s: no transfer operation registered", action, localPath);
        return USER_NO_SUPPORT_ERR;
    }
    return transfer(conn, dataObjInp, localPath);
}

// Performs the action the server waits for and returns its status; the
// action record's option list is cleared afterwards.
int serveClientAction(ClientConn* conn, const ExecMyRuleInp* execMyRuleInp, MsParamArray* replyParams) {
    const struct {
        const char* label;
        ClientActionTransfer transfer;
    } actions[] = {{CL_PUT_ACTION, putTransfer}, {CL_GET_ACTION, getTransfer}};
    // Put is looked up first; if a reply carried both labels, just the put would be served.
    for (const auto& action : actions) {
        MsParam* param = findParamByLabel(replyParams, action.label);
        if (param == nullptr) continue;
        auto* dataObjInp = static_cast<DataObjInp*>(param->inOutStruct);
        if (dataObjInp == nullptr || param->type == nullptr || std::strcmp(param->type, "DataObjInp_PI") != 0) {
            writeLog(LOG_ERROR, "rcExecMyRule: %s does not carry a DataObjInp_PI", action.label);
            return SYS_SVR_TO_CLI_MSI_NO_EXIST;
        }
        int status = runTransfer(action.transfer, action.label, conn, execMyRuleInp, dataObjInp);
        // Must follow runTransfer, which reads the local path from this list and hands the record
        // to the transfer.
        clearKeyVal(&dataObjInp->condInput);
        return status;
    }
    return SYS_SVR_TO_CLI_MSI_NO_EXIST;
}

}  // namespace

// Replaces both functions together; passing null for one turns that action off.
void setClientActionTransfers(ClientActionTransfer put, ClientActionTransfer get) {
    putTransfer = put;
    getTransfer = get;
}

int rcExecMyRule(ClientConn* conn, ExecMyRuleInp* execMyRuleInp, MsParamArray** outParamArray) {
    if (conn == nullptr || execMyRuleInp == nullptr || outParamArray == nullptr) return USER__NULL_INPUT_ERR;
    int status = procApiRequest(conn, EXEC_MY_RULE_AN, execMyRuleInp, nullptr,
                                reinterpret_cast<void**>(outParamArray), nullptr);
    while (status == SYS_SVR_TO_CLI_MSI_REQUEST) {
        // A failed action does not end the loop: its status goes to the server, whose next reply
        // decides how the rule continues.
        int actionStatus = serveClientAction(conn, execMyRuleInp, *outParamArray);
        int completeStatus = apiOprComplete(conn, actionStatus);
        // The action's record belongs to this array, so it is freed after the action is finished
        // and before the next reply takes over the pointer.
        if (*outParamArray != nullptr) freeRecord(*outParamArray);
        *outParamArray = nullptr;
        if (completeStatus < 0) writeLog(LOG_DEBUG, "rcExecMyRule: apiOprComplete status = %d", completeStatus);
        // Reads the next reply to the rule request sent above, without sending it again. This
        // status replaces the old one and ends the loop unless another action is requested.
        status = branchReadAndProcApiReply(conn, EXEC_MY_RULE_AN, reinterpret_cast<void**>(outParamArray), nullptr);
        if (status < 0) writeLog(LOG_DEBUG, "rcExecMyRule: readAndProcApiReply failed. status = %d", status);
    }
    return status;
}

int apiRuleExecDel(ClientConn* conn, RULE_EXEC_DEL_INP* ruleExecDelInp) {
    return procApiRequest(conn, RULE_EXEC_DEL_AN, ruleExecDelInp, nullptr, nullptr, nullptr);
}
