/*
 * Releases a request record whose type is known only from its instruction name. The name picks the
 * struct the untyped pointer is cast to, that struct's pointer members are freed, and the record
 * block goes last because the members are reached through it. Object and copy records share one
 * helper, and rule parameters are walked element by element.
 */
#include "server/request_records.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/key_val.h"
#include "core/records.h"

namespace {

// The record is viewed as an array of char pointers, so it must start with ten consecutive string
// members. Unset entries may be null, which free ignores.
void freeTenArgs(char* const* args) {
    for (int i = 0; i < 10; ++i) std::free(args[i]);
}

// Leaves the struct itself alone, because the copy record embeds two of them by value and those
// have no block of their own.
void freeDataObjInpMembers(DataObjInp* in) {
    std::free(in->specColl);
    clearKeyVal(&in->condInput);
}

void freeMsParamArray(MsParamArray* array);

void freeMsParam(MsParam* p) {
    if (!p) return;
    std::free(p->label);
    std::free(p->type);
    std::free(p->inOutStruct);  // parameter values of requests are flat records or strings
    // The buffer struct is tested first because its buf has to be read before the struct is freed.
    if (p->inpOutBuf) std::free(p->inpOutBuf->buf);
    std::free(p->inpOutBuf);
    std::free(p);
}

void freeMsParamArray(MsParamArray* array) {
    if (!array) return;
    for (int i = 0; i < array->paramLen; ++i) freeMsParam(array->msParam[i]);
    std::free(array->msParam);
    std::free(array);
}

}  // namespace

void freeRecordByName(const char* instruction, void* record) {
    if (record == nullptr) return;
    // A null or unlisted name matches no branch, so just the outer block is freed.
    const std::string name = instruction ? instruction : "";
    if (name == "DataObjInp_PI") {
        freeDataObjInpMembers(static_cast<DataObjInp*>(record));
    } else if (name == "DataObjCopyInp_PI") {
        auto* in = static_cast<DataObjCopyInp*>(record);
        freeDataObjInpMembers(&in->src);
        freeDataObjInpMembers(&in->dest);
    } else if (name == "CollInpNew_PI") {
        clearKeyVal(&static_cast<CollInpNew*>(record)->condInput);
    } else if (name == "OpenedDataObjInp_PI") {
        clearKeyVal(&static_cast<OpenedDataObjInp*>(record)->condInput);
    } else if (name == "GenQueryInp_PI") {
        auto* in = static_cast<GenQueryInp*>(record);
        clearKeyVal(&in->condInput);
        clearInxIval(&in->selectInp);
        clearInxVal(&in->sqlCondInp);
    } else if (name == "authResponseInp_PI") {
        auto* in = static_cast<authResponseInp*>(record);
        std::free(in->response);
        std::free(in->username);
    } else if (name == "ModAVUMetadataInp_PI" || name == "userAdminInp_PI" || name == "generalAdminInp_PI") {
        freeTenArgs(reinterpret_cast<char* const*>(record));
    } else if (name == "modAccessControlInp_PI") {
        auto* in = static_cast<modAccessControlInp*>(record);
        std::free(in->accessLevel);
        std::free(in->userName);
        std::free(in->zone);
        std::free(in->path);
    } else if (name == "ExecMyRuleInp_PI") {
        auto* in = static_cast<ExecMyRuleInp*>(record);
        clearKeyVal(&in->condInput);
        freeMsParamArray(in->inpParamArray);
    } else if (name == "RULE_EXEC_MOD_INP_PI") {
        clearKeyVal(&static_cast<RULE_EXEC_MOD_INP*>(record)->condInput);
    }
    std::free(record);
}
