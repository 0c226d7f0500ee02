#include <cstdint>
#include <memory>
#include <vector>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/records.h"
#include "server/api/data_requests.h"
#include "server/base/config.h"
#include "server/base/data_records.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/data/data_transfer.h"
#include "server/data/put_checks.h"
#include "server/data/request_options.h"
#include "server/data/storage_choice.h"
#include "server/data/vault_copy.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/zone/peer_link.h"
#include "server/zone/remote_data.h"
#include "server/zone/replica_access.h"

namespace {

std::unique_ptr<OpenObject> putObject(const DataObjInp& inp, const std::string& path, const StorageChoice& storage) {
    auto object = std::make_unique<OpenObject>();
    object->isPut = true;
    object->content.path = path;
    object->content.storage = storage;
    object->content.dataType = keywordValue(inp.condInput, DATA_TYPE_KW);
    object->content.createMode = inp.createMode;
    object->content.force = getValByKey(&inp.condInput, FORCE_FLAG_KW) != nullptr;
    object->content.replNum = keywordValue(inp.condInput, REPL_NUM_KW);
    object->content.allReplicas = getValByKey(&inp.condInput, ALL_KW) != nullptr;
    object->registerChecksum =
        getValByKey(&inp.condInput, VERIFY_CHKSUM_KW) || getValByKey(&inp.condInput, REG_CHKSUM_KW);
    object->verifyChksum = keywordValue(inp.condInput, VERIFY_CHKSUM_KW);
    object->regChksum = keywordValue(inp.condInput, REG_CHKSUM_KW);
    object->expectedSize = inp.dataSize > 0 ? inp.dataSize : 0;
    return object;
}

int putInline(Session& session, const ApiRequest& request, OpenObject& object, std::string& error) {
    const BytesBuf& bytes = request.inBytes;
    int len = bytes.buf ? bytes.buflen : 0;
    if (object.expectedSize > 0 && len != object.expectedSize) {
        error = "the request carries " + std::to_string(len) + " bytes, dataSize says " +
                std::to_string(object.expectedSize);
        return SYS_COPY_LEN_ERR;
    }
    if (len > 0) {
        int status = object.writer.write(bytes.buf, static_cast<size_t>(len));
        if (status < 0) return status;
    }
    object.expectedSize = len;
    std::vector<ReplicaRow> unused;
    const int status = finishPut(session, object, unused, error);
    for (const ReplicaRow& r : unused) removeReplicaFile(session, r);
    return status;
}

}  // namespace

int handleDataObjPut(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto* inp = static_cast<DataObjInp*>(request.inRecord);
    std::string path, error, rel;
    if (normaliseLogicalPath(slotText(inp->objPath), path) < 0 || vaultPathFor(path, rel) < 0)
        return USER_INPUT_PATH_ERR;
    bool force = getValByKey(&inp->condInput, FORCE_FLAG_KW) != nullptr;
    std::vector<ReplicaRow> replicas;
    int status = refuseClientFilePath(inp->condInput, error);
    if (status == 0) status = checkPutTarget(session, path, force, replicas, error);
    StorageChoice storage;
    if (status >= 0) status = storageForContent(session, inp->condInput, replicas, storage);
    if (status >= 0 && !holdsResource(session.config(), storage.resource))
        return forwardPut(session, request, *inp, storage, reply);
    auto object = status >= 0 ? putObject(*inp, path, storage) : nullptr;
    if (status >= 0) status = object->writer.begin(vaultOf(storage.resource), rel, object->registerChecksum);
    if (status < 0) {
        if (!error.empty()) reply.addError(error);
        return status;
    }
    auto* out = newRecord<PortalOprOut>();
    reply.setPlainOutput(out);
    if (getValByKey(&inp->condInput, DATA_INCLUDED_KW)) {
        status = putInline(session, request, *object, error);
        if (!error.empty()) reply.addError(error);
        out->status = status;
        return status;
    }
    // Read before the object is handed over: argument order is unspecified.
    const std::int64_t expectedSize = object->expectedSize;
    return openTransfer(session, std::move(object), expectedSize, *out);
}
