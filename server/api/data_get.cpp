#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/records.h"
#include "server/access/access.h"
#include "server/api/data_requests.h"
#include "server/base/config.h"
#include "server/base/data_records.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/data/data_transfer.h"
#include "server/data/read_source.h"
#include "server/names/spec_coll.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/zone/remote_data.h"

namespace {

int readAll(int fd, char* buf, std::int64_t len) {
    std::int64_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd, buf + done, static_cast<size_t>(len - done), done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? UNIX_FILE_READ_ERR - errno : SYS_COPY_LEN_ERR;
        done += n;
    }
    return 0;
}

}  // namespace

int handleDataObjGet(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto* inp = static_cast<DataObjInp*>(request.inRecord);
    std::string path, error;
    if (normaliseLogicalPath(slotText(inp->objPath), path) < 0) return USER_INPUT_PATH_ERR;
    ReadSource src;
    int status = openReadSource(session, path, inp->condInput, src, error);
    if (status < 0) {
        if (src.fd >= 0) ::close(src.fd);
        if (!error.empty()) reply.addError(error);
        return status;
    }
    if (!src.remoteHost.empty()) return forwardGet(session, *inp, src, reply);
    auto* out = newRecord<PortalOprOut>();
    reply.setPlainOutput(out);
    if (src.size <= INLINE_GET_LIMIT) {
        char* buf =
            static_cast<char*>(src.size > 0 ? session.takeBlock(static_cast<size_t>(src.size)) : std::malloc(1));
        status = buf ? readAll(src.fd, buf, src.size) : SYS_MALLOC_ERR;
        ::close(src.fd);
        if (status < 0) {
            std::free(buf);
            return status;
        }
        setSlot(out->chksum, src.checksum.empty() ? md5OfBytes(buf, src.size) : src.checksum);
        if (src.size > 0) {
            reply.outBytes = {static_cast<int>(src.size), buf};
        } else {
            std::free(buf);
        }
        return 0;
    }
    auto object = std::make_unique<OpenObject>();
    object->fd = src.fd;
    object->size = src.size;
    object->blockRoad = getValByKey(&inp->condInput, BLOCK_ROAD_KW) != nullptr;
    setSlot(out->chksum, src.checksum);
    return openTransfer(session, std::move(object), src.size, *out);
}
