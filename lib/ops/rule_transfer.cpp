/*
 * Passes rcDataObjPut and rcDataObjGet to rule execution as its transfer functions.
 */
#include "core/rule_exec.h"
#include "ops/transfer.h"

void registerRuleTransferActions() { setClientActionTransfers(rcDataObjPut, rcDataObjGet); }
