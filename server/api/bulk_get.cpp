#include "server/api/bulk_get.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/file_md5.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/records.h"
#include "server/base/logical_path.h"
#include "server/data/read_source.h"
#include "server/data/request_options.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"

namespace {

// Options a bulk get leaves to the single get.
bool singleGetOnly(const KeyValPair& options) {
    for (const char* keyword : {REPL_NUM_KW, RESC_NAME_KW})
        if (getValByKey(&options, keyword) != nullptr) return true;
    return false;
}

int readLines(const KeyValPair& options, std::vector<std::string>& lines, std::string& error) {
    const std::string text = keywordValue(options, BULK_ENTRIES_KW);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (lines.size() >= static_cast<size_t>(BULK_GET_MAX_ENTRIES)) {
            error = "too many entries in one bulk get";
            return USER_INPUT_OPTION_ERR;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}

// Appends size bytes of fd from its start to out.
int appendBytes(int fd, std::int64_t size, std::string& out) {
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(size));
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + start + done, static_cast<size_t>(size - done), done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            out.resize(start);
            return n < 0 ? UNIX_FILE_READ_ERR - errno : SYS_COPY_LEN_ERR;
        }
        done += n;
    }
    return 0;
}

// The object's bytes go to the end of bytes, its "SIZE MD5" into value.
int appendObject(Session& session, const std::string& line, const KeyValPair& options, std::string& bytes,
                 std::string& value, std::string& error) {
    std::string path;
    if (normaliseLogicalPath(line, path) < 0) {
        error = "not an object path";
        return USER_INPUT_PATH_ERR;
    }
    ReadSource src;
    int status = openReadSource(session, path, options, src, error);
    const bool alone = status >= 0 && (!src.remoteHost.empty() || src.size > BULK_GET_FILE_MAX ||
                                       static_cast<long long>(bytes.size()) + src.size > BULK_GET_BATCH_BYTES);
    if (alone) status = SYS_NOT_SUPPORTED;
    const size_t start = bytes.size();
    if (status >= 0) status = appendBytes(src.fd, src.size, bytes);
    if (src.fd >= 0) ::close(src.fd);
    if (status < 0) return status;
    const std::string checksum =
        src.checksum.empty() ? md5OfBytes(bytes.data() + start, static_cast<size_t>(src.size)) : src.checksum;
    value = std::to_string(src.size) + " " + checksum;
    return 0;
}

}  // namespace

int handleBulkGet(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto* inp = static_cast<DataObjInp*>(request.inRecord);
    if (singleGetOnly(inp->condInput)) return SYS_NOT_SUPPORTED;
    std::vector<std::string> lines;
    std::string error;
    int status = readLines(inp->condInput, lines, error);
    if (status < 0) {
        reply.addError(error);
        return status;
    }
    std::string bytes, answers;
    for (const std::string& line : lines) {
        std::string value;
        error.clear();
        status = appendObject(session, line, inp->condInput, bytes, value, error);
        if (status < 0) value = std::to_string(status) + " -";
        if (!error.empty()) reply.addError(std::string(line).append(": ").append(error));
        if (!answers.empty()) answers += '\n';
        answers.append(value).append(" ").append(line);
    }
    auto* out = static_cast<KeyValPair*>(std::calloc(1, sizeof(KeyValPair)));
    reply.setOutput(out);
    addKeyVal(out, BULK_ENTRIES_KW, answers.c_str());
    if (bytes.empty()) return 0;
    void* block = session.takeBlock(bytes.size());
    if (block == nullptr) return SYS_MALLOC_ERR;
    std::memcpy(block, bytes.data(), bytes.size());
    reply.outBytes = {static_cast<int>(bytes.size()), block};
    return 0;
}
