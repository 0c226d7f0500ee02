#pragma once

#include "core/conn.h"

// Rule execution (API 625) with the client actions a rule may ask for, and
// deletion of a pending rule (API 624).

inline constexpr const char* CL_PUT_ACTION = "CL_PUT_ACTION";
inline constexpr const char* CL_GET_ACTION = "CL_GET_ACTION";
inline constexpr const char* RULE_EXEC_OUT = "ruleExecOut";

// A client action moves one file between the local path and the data object
// of dataObjInp. lib/core cannot call the transfer operations of lib/ops, so
// the caller registers them once (lib/ops: registerRuleTransferActions).
// Without a registered transfer an action is answered with
// USER_NO_SUPPORT_ERR.
using ClientActionTransfer = int (*)(ClientConn* conn, DataObjInp* dataObjInp, const char* localPath);
void setClientActionTransfers(ClientActionTransfer put, ClientActionTransfer get);

// Sends the rule and serves the client actions until the server's status is
// no longer SYS_SVR_TO_CLI_MSI_REQUEST. *outParamArray holds the last reply's
// parameters (free with freeRecord), or null.
//
// An action is carried out only when its "localPath" is a file argument of
// the rule for that direction (see ruleFiles): the user named that file in
// this call. A file named for upload is never written, and a name with a
// control character is never used. Any other path is refused with
// USER_ACCESS_DENIED, which is reported to the server (API 626) and logged.
// A missing path gives USER_FILE_DOES_NOT_EXIST and no action parameter
// SYS_SVR_TO_CLI_MSI_NO_EXIST.
int rcExecMyRule(ClientConn* conn, ExecMyRuleInp* execMyRuleInp, MsParamArray** outParamArray);

// API 624.
int apiRuleExecDel(ClientConn* conn, RULE_EXEC_DEL_INP* ruleExecDelInp);
