#include <unistd.h>

#include <memory>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/records.h"
#include "server/api/data_requests.h"
#include "server/base/byte_source.h"
#include "server/base/config.h"
#include "server/base/data_records.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/data/content_registration.h"
#include "server/data/put_checks.h"
#include "server/data/read_source.h"
#include "server/data/request_options.h"
#include "server/data/storage_choice.h"
#include "server/data/vault_copy.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/zone/peer_link.h"
#include "server/zone/remote_data.h"
#include "server/zone/replica_access.h"

namespace {

// The bytes of a read source, wherever its replica lies.
int sourceOf(Session& session, ReadSource& src, std::unique_ptr<ByteSource>& source, std::string& error) {
    if (src.remoteHost.empty()) {
        source = std::make_unique<OwnedFileSource>(src.fd);
        src.fd = -1;
        return 0;
    }
    return openRemoteReplica(session, src.remoteHost, src.resolvedPath, src.replNum, src.size, source, error);
}

int copyObject(Session& session, const DataObjCopyInp& inp, std::int64_t& moved, ApiReply& reply, std::string& error) {
    std::string srcPath, destPath, rel;
    if (normaliseLogicalPath(slotText(inp.src.objPath), srcPath) < 0 ||
        normaliseLogicalPath(slotText(inp.dest.objPath), destPath) < 0 || vaultPathFor(destPath, rel) < 0)
        return USER_INPUT_PATH_ERR;
    const KeyValPair& options = inp.dest.condInput;
    bool force = getValByKey(&options, FORCE_FLAG_KW) != nullptr;
    std::vector<ReplicaRow> existing;
    int status = refuseClientFilePath(options, error);
    if (status == 0) status = checkPutTarget(session, destPath, force, existing, error);
    if (status < 0) return status;
    StorageChoice storage;
    status = storageForContent(session, options, existing, storage);
    if (status < 0) return status;
    if (!holdsResource(session.config(), storage.resource)) return forwardCopy(session, inp, storage, moved, reply);
    ReadSource src;
    status = openReadSource(session, srcPath, inp.src.condInput, src, error);
    std::unique_ptr<ByteSource> source;
    if (status >= 0) status = sourceOf(session, src, source, error);
    if (status < 0) {
        if (src.fd >= 0) ::close(src.fd);
        return status;
    }
    NewContent content;
    content.path = destPath;
    content.storage = storage;
    content.dataType = keywordValue(options, DATA_TYPE_KW);
    content.createMode = inp.dest.createMode;
    content.force = force;
    status = copyIntoVault(*source, storage, destPath, content.vaultRel, content.size, content.checksum);
    source.reset();
    if (status < 0) return status;
    status = checkClientChecksum(options, content.checksum, error);
    if (status == 0 && !src.checksum.empty() && src.checksum != content.checksum) {
        error = "the copy of " + srcPath + " does not match its registered checksum";
        status = USER_CHKSUM_MISMATCH;
    }
    if (status < 0) {
        vaultOf(storage.resource).removeFile(content.vaultRel);
        return status;
    }
    std::vector<ReplicaRow> unused;
    status = registerContent(session, content, unused, error);
    for (const ReplicaRow& r : unused) removeReplicaFile(session, r);
    if (status == 0) moved = content.size;
    return status;
}

}  // namespace

int handleDataObjCopy(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto* inp = static_cast<DataObjCopyInp*>(request.inRecord);
    std::int64_t moved = 0;
    std::string error;
    int status = copyObject(session, *inp, moved, reply, error);
    if (!error.empty()) reply.addError(error);
    auto* out = newRecord<TransStat>();
    out->bytesWritten = moved;
    reply.setPlainOutput(out);
    return status;
}
