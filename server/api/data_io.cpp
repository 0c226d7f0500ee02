#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/error_codes.h"
#include "core/large_block.h"
#include "core/records.h"
#include "server/api/data_requests.h"
#include "server/base/data_records.h"
#include "server/data/data_transfer.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/zone/remote_data.h"
#include "server/zone/replica_access.h"

int handleDataObjWrite(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto* inp = static_cast<OpenedDataObjInp*>(request.inRecord);
    OpenObject* object = descriptorsOf(session).find(inp->l1descInx);
    if (!object || !object->isPut || object->portal) return SYS_BAD_FILE_DESCRIPTOR;
    if (object->remote) return relayWrite(session, *object, request, reply);
    int len = request.inBytes.buf ? request.inBytes.buflen : 0;
    if (inp->len > 0 && inp->len != len) {
        reply.addError("write of " + std::to_string(inp->len) + " bytes carries " + std::to_string(len));
        return SYS_COPY_LEN_ERR;
    }
    if (len == 0) return 0;
    return object->writer.write(request.inBytes.buf, static_cast<size_t>(len));
}

int handleDataObjRead(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto* inp = static_cast<OpenedDataObjInp*>(request.inRecord);
    OpenObject* object = descriptorsOf(session).find(inp->l1descInx);
    if (!object || object->isPut || object->portal) return SYS_BAD_FILE_DESCRIPTOR;
    if (inp->len <= 0) return 0;
    int len = inp->len < MAX_READ_LEN ? inp->len : MAX_READ_LEN;
    if (object->remote) return relayRead(session, *object, len, reply);
    char* buf = static_cast<char*>(session.takeBlock(static_cast<size_t>(len)));
    if (!buf) return SYS_MALLOC_ERR;
    ssize_t n;
    do {
        n = ::pread(object->fd, buf, static_cast<size_t>(len), object->offset);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        std::free(buf);
        return n < 0 ? UNIX_FILE_READ_ERR - errno : 0;
    }
    object->offset += n;
    reply.outBytes = {static_cast<int>(n), buf};
    return static_cast<int>(n);
}

int handleOprComplete(Session& session, const ApiRequest& request, ApiReply& reply) {
    int value = static_cast<INT*>(request.inRecord)->myInt;
    DescriptorTable& table = descriptorsOf(session);
    // A failure names no descriptor: it ends the transfer opened last.
    if (value >= 0 && value < FIRST_L1_DESC) return SYS_BAD_FILE_DESCRIPTOR;
    auto object = table.take(value >= FIRST_L1_DESC ? value : table.lastOpened());
    if (!object) return value < 0 ? 0 : SYS_BAD_FILE_DESCRIPTOR;
    if (object->remote) return relayComplete(session, *object, value, reply);
    int status = object->finishPortal(value < 0);
    if (value < 0) return 0;
    if (status < 0) {
        reply.addError("the portal transfer failed");
        return status;
    }
    if (!object->isPut) return 0;
    std::string error;
    std::vector<ReplicaRow> unused;
    status = finishPut(session, *object, unused, error);
    for (const ReplicaRow& r : unused) removeReplicaFile(session, r);
    if (!error.empty()) reply.addError(error);
    return status;
}
