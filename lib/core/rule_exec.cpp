#include "core/rule_exec.h"

#include <cstring>
#include <string_view>

#include "core/api.h"
#include "core/api_table.h"
#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/log.h"
#include "core/ms_param.h"
#include "core/msg.h"
#include "core/record_free.h"
#include "core/rule_files.h"

namespace {

constexpr const char* LOCAL_PATH_KW = "localPath";

ClientActionTransfer putTransfer = nullptr;
ClientActionTransfer getTransfer = nullptr;

// The user named the path for this direction as a file argument of the
// rule, and never for upload when the action would write it.
bool userNamedFile(const ExecMyRuleInp* execMyRuleInp, std::string_view localPath, RuleFileUse use) {
    bool named = false;
    for (const RuleFile& file : ruleFiles(*execMyRuleInp)) {
        if (file.localPath != localPath) continue;
        if (file.use == RuleFileUse::Upload && use == RuleFileUse::Download) return false;
        named = named || file.use == use;
    }
    return named;
}

int runTransfer(ClientActionTransfer transfer, const char* action, RuleFileUse use, ClientConn* conn,
                const ExecMyRuleInp* execMyRuleInp, DataObjInp* dataObjInp) {
    const char* localPath = getValByKey(&dataObjInp->condInput, LOCAL_PATH_KW);
    if (localPath == nullptr || localPath[0] == '\0') return USER_FILE_DOES_NOT_EXIST;
    if (hasControlChar(localPath)) {
        writeLog(LOG_ERROR, "rcExecMyRule: %s refused: the local name holds a control character", action);
        return USER_ACCESS_DENIED;
    }
    if (!userNamedFile(execMyRuleInp, localPath, use)) {
        writeLog(LOG_ERROR, "rcExecMyRule: %s for %s refused: the rule names no such file for %s", action, localPath,
                 use == RuleFileUse::Upload ? "upload" : "download");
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
        RuleFileUse use;
    } actions[] = {{CL_PUT_ACTION, putTransfer, RuleFileUse::Upload},
                   {CL_GET_ACTION, getTransfer, RuleFileUse::Download}};
    for (const auto& action : actions) {
        MsParam* param = findParamByLabel(replyParams, action.label);
        if (param == nullptr) continue;
        auto* dataObjInp = static_cast<DataObjInp*>(param->inOutStruct);
        if (dataObjInp == nullptr || param->type == nullptr || std::strcmp(param->type, "DataObjInp_PI") != 0) {
            writeLog(LOG_ERROR, "rcExecMyRule: %s does not carry a DataObjInp_PI", action.label);
            return SYS_SVR_TO_CLI_MSI_NO_EXIST;
        }
        int status = runTransfer(action.transfer, action.label, action.use, conn, execMyRuleInp, dataObjInp);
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
    int status =
        procApiRequest(conn, EXEC_MY_RULE_AN, execMyRuleInp, nullptr, reinterpret_cast<void**>(outParamArray), nullptr);
    while (status == SYS_SVR_TO_CLI_MSI_REQUEST) {
        int actionStatus = serveClientAction(conn, execMyRuleInp, *outParamArray);
        int completeStatus = apiOprComplete(conn, actionStatus);
        if (*outParamArray != nullptr) freeRecord(*outParamArray);
        *outParamArray = nullptr;
        if (completeStatus < 0) writeLog(LOG_DEBUG, "rcExecMyRule: apiOprComplete status = %d", completeStatus);
        status = branchReadAndProcApiReply(conn, EXEC_MY_RULE_AN, reinterpret_cast<void**>(outParamArray), nullptr);
        if (status < 0) writeLog(LOG_DEBUG, "rcExecMyRule: readAndProcApiReply failed. status = %d", status);
    }
    return status;
}

int apiRuleExecDel(ClientConn* conn, RULE_EXEC_DEL_INP* ruleExecDelInp) {
    return procApiRequest(conn, RULE_EXEC_DEL_AN, ruleExecDelInp, nullptr, nullptr, nullptr);
}
