/*
 * Answers a request for many small objects with one text option and one byte stream. The request's
 * option is split into lines, each object is opened and its bytes are read onto the end of a
 * shared block, and a line of size and MD5, or of status, is gathered for it. Refused options or a
 * malformed list end the request before any object is opened; after that a failure costs just its
 * own object. Stream order and line order must agree, since a client finds an object's bytes by
 * adding up the sizes of the lines before it.
 */
#include "server/api/bulk_get.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/file_md5.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/records.h"
#include "server/base/logical_path.h"
#include "server/data/read_source.h"
#include "server/names/namespace_ops.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"

namespace {

// Options a bulk get leaves to the single get.
bool singleGetOnly(const KeyValPair& options) {
    // Presence decides: the option's value is not looked at.
    for (const char* keyword : {REPL_NUM_KW, RESC_NAME_KW})
        if (getValByKey(&options, keyword) != nullptr) return true;
    return false;
}

// The request's lines. A line longer than a path a request can name, which
// names no object, refuses the request: its answer would repeat the line.
int readLines(const KeyValPair& options, std::vector<std::string>& lines, std::string& error) {
    const char* value = getValByKey(&options, BULK_ENTRIES_KW);
    const std::string_view text = value != nullptr ? value : "";
    // A newline at the end adds no line, but an empty line in between counts: "a\n" gives one
    // line, "a\n\nb" gives three, the second empty.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (lines.size() >= static_cast<size_t>(BULK_GET_MAX_ENTRIES)) {
            error = "too many entries in one bulk get";
            return USER_INPUT_OPTION_ERR;
        }
        if (end - start > kMaxPathBytes) {
            error = "line " + std::to_string(lines.size()) + " is a path of " + std::to_string(end - start) +
                    " bytes, longer than the " + std::to_string(kMaxPathBytes) + " a request can name";
            return USER_PATH_EXCEEDS_MAX;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}

// The reply's byte stream, in a block of the session's (room for
// BULK_GET_BATCH_BYTES) taken when the first bytes come.
class ReplyStream {
public:
    explicit ReplyStream(Session& session) : session_(session) {}
    // Frees nothing when no block was taken or handTo has passed it on.
    ~ReplyStream() { std::free(block_); }
    ReplyStream(const ReplyStream&) = delete;
    ReplyStream& operator=(const ReplyStream&) = delete;

    std::int64_t size() const { return used_; }
    // Appends size bytes of fd from its start.
    int append(int fd, std::int64_t size);
    // The last size bytes appended.
    const char* last(std::int64_t size) const { return block_ + used_ - size; }
    void handTo(ApiReply& reply);

private:
    Session& session_;
    char* block_ = nullptr;
    // Counts whole objects only. An object whose read fails midway leaves it as it was, so the
    // next object overwrites the partial bytes.
    std::int64_t used_ = 0;
};

// The caller must have checked that size fits in what is left of the block.
int ReplyStream::append(int fd, std::int64_t size) {
    // An empty object takes no block, so a request for empty objects alone gets a reply without a
    // byte stream.
    if (size == 0) return 0;
    if (block_ == nullptr) block_ = static_cast<char*>(session_.takeBlock(BULK_GET_BATCH_BYTES));
    if (block_ == nullptr) return SYS_MALLOC_ERR;
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, block_ + used_ + done, static_cast<size_t>(size - done), done);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 bytes means the file is shorter than the size it was opened with; the object
        // then fails rather than going out short.
        if (n <= 0) return n < 0 ? UNIX_FILE_READ_ERR - errno : SYS_COPY_LEN_ERR;
        done += n;
    }
    used_ += size;
    return 0;
}

void ReplyStream::handTo(ApiReply& reply) {
    if (used_ == 0) return;
    reply.outBytes = {static_cast<int>(used_), block_};
    // The reply holds the block from here on; without this the destructor would free it too.
    block_ = nullptr;
}

// The object's bytes go to the end of bytes, its "SIZE MD5" into value.
int appendObject(Session& session, const std::string& line, const KeyValPair& options, ReplyStream& bytes,
                 std::string& value, std::string& error) {
    std::string path;
    if (normaliseLogicalPath(line, path) < 0) {
        error = "not an object path";
        return USER_INPUT_PATH_ERR;
    }
    ReadSource src;
    int status = openReadSource(session, path, options, src, error);
    // Tested before any byte is copied, which keeps append within the block. A refused object uses
    // no room, so a smaller one later in the list may still fit.
    const bool alone = status >= 0 && (!src.remoteHost.empty() || src.size > BULK_GET_FILE_MAX ||
                                       bytes.size() + src.size > BULK_GET_BATCH_BYTES);
    if (alone) status = SYS_NOT_SUPPORTED;
    if (status >= 0) status = bytes.append(src.fd, src.size);
    // The descriptor can be open even when the object is refused or its read failed, so it is
    // closed before the status is looked at.
    if (src.fd >= 0) ::close(src.fd);
    if (status < 0) return status;
    // last() gives this object's bytes only because nothing was appended after them.
    const std::string checksum =
        src.checksum.empty() ? md5OfBytes(bytes.last(src.size), static_cast<size_t>(src.size)) : src.checksum;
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
    ReplyStream bytes(session);
    std::string answers;
    for (const std::string& line : lines) {
        std::string value;
        error.clear();
        status = appendObject(session, line, inp->condInput, bytes, value, error);
        // The "-" stands in the MD5's place, so a failed line has as many fields before its path
        // as a good one.
        if (status < 0) value = std::to_string(status) + " -";
        if (!error.empty()) reply.addError(std::string(line).append(": ").append(error));
        if (!answers.empty()) answers += '\n';
        answers.append(value).append(" ").append(line);
    }
    auto* out = static_cast<KeyValPair*>(std::calloc(1, sizeof(KeyValPair)));
    reply.setOutput(out);
    addKeyVal(out, BULK_ENTRIES_KW, answers.c_str());
    bytes.handTo(reply);
    // Succeeds even when each object failed: the lines carry the outcomes.
    return 0;
}
