/*
 * Collects small objects into batches, asks for each batch in one call and shares the reply out
 * among local files. add() sorts out what cannot travel in a batch and flushes when the next
 * object would not fit; flush() runs send(), which passes a successful reply to answer(). The
 * reply is checked as a whole by parseReply() and then object by object by takeAnswer(). Requests
 * and reply lines are matched by position, so items_ must stay unchanged until the batch is
 * settled.
 */
#include "ops/bulk_get.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/api.h"
#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/file_md5.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/record_free.h"
#include "ops/get_util.h"
#include "ops/local_file.h"
#include "ops/paths.h"
#include "ops/prog_stat.h"
#include "ops/server_calls.h"
#include "ops/transfer.h"
#include "ops/transfer_control.h"
#include "ops/util_common.h"

namespace {

// The first batch is small, so that the first files come soon; each next
// one twice as large, up to the server's limit.
constexpr size_t FIRST_BATCH_FILES = 64;

// takeAnswer: the object is to be got alone.
constexpr int GET_ALONE = 1;

// One line of the reply: "SIZE MD5 PATH", a negative SIZE being the
// object's status.
struct ReplyLine {
    long long size = 0;
    std::string md5;
    std::string path;
};

bool parseLine(const std::string& text, ReplyLine& line) {
    char* end = nullptr;
    // strtoll() reports overflow only through errno, so an old value must be cleared first.
    errno = 0;
    line.size = std::strtoll(text.c_str(), &end, 10);
    // The lower bound lets a negative size, which is a status, be narrowed to int later without
    // loss.
    if (end == text.c_str() || *end != ' ' || errno != 0 || line.size < INT_MIN) return false;
    const std::string rest(end + 1);
    // Only the first space after the size divides, so a path may hold spaces: "12 abc /z/my file"
    // gives size 12, md5 "abc" and path "/z/my file".
    const size_t space = rest.find(' ');
    if (space == std::string::npos || space == 0) return false;
    line.md5 = rest.substr(0, space);
    line.path = rest.substr(space + 1);
    return true;
}

// The reply's lines, one for each of the count objects asked, their sizes
// adding up to the byteCount bytes sent; else why not.
bool parseReply(const std::string& all, size_t count, long long byteCount, std::vector<ReplyLine>& lines,
                std::string& why) {
    long long sum = 0;
    // Reading stops once one line more than asked has been taken, which is enough to show that the
    // count is wrong however long the reply is.
    for (size_t start = 0; start < all.size() && lines.size() <= count;) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        ReplyLine line;
        if (!parseLine(all.substr(start, end - start), line)) {
            why = "a reply line that is no entry: " + all.substr(start, end - start);
            return false;
        }
        // Comparing with what is left, instead of adding first, keeps sum from overflowing or
        // passing byteCount. With 10 bytes, sizes 4, -1 and 6 fit exactly; a last size of 7
        // exceeds the 6 left and is refused.
        if (line.size > byteCount - sum) {
            why = "the reply's entries announce more than the " + std::to_string(byteCount) + " bytes it holds";
            return false;
        }
        sum += std::max(line.size, 0LL);
        lines.push_back(std::move(line));
        start = end + 1;
    }
    if (lines.size() != count) {
        why =
            "the reply answers " + std::to_string(lines.size()) + " entries of the " + std::to_string(count) + " asked";
        return false;
    }
    if (sum != byteCount) {
        why = "the reply holds " + std::to_string(byteCount) + " bytes, its entries announce " + std::to_string(sum);
        return false;
    }
    return true;
}

// The object's bytes into its local file: under a temporary name, renamed
// onto the target once whole.
int writeDownload(const TransferItem& item, const char* bytes, long long size, bool force) {
    const int mode = item.mode >= MIN_APPLIED_DATA_MODE ? item.mode & 0777 : LOCAL_FILE_MODE;
    LocalDownload download;
    int status = openLocalDownload(item.localPath.c_str(), &download, mode);
    if (status < 0) return status;
    if (writeFully(download.fd, bytes, size) != size) {
        // errno is taken before logging and cleanup, either of which could change it.
        status = UNIX_FILE_WRITE_ERR - errno;
        writeLog(LOG_ERROR, "bulk get: cannot write %s, status = %d", download.tempPath.c_str(), status);
        abortLocalDownload(&download);
        return status;
    }
    // add() checked this too, but the target may have appeared while the batch was waiting or in
    // transit.
    if (!force && localPathExists(item.localPath.c_str())) {
        abortLocalDownload(&download);
        return OVERWITE_WITHOUT_FORCE_FLAG;
    }
    return commitLocalDownload(&download);
}

// What became of the object asked on a line, given the line's answer and
// its bytes, or GET_ALONE.
int takeAnswer(const TransferItem& item, const ReplyLine& line, const char* bytes, bool force) {
    // The path is compared first, because the size, status and checksum of a line for another
    // object say nothing about this one. The server's path is never used to choose a local file.
    if (line.path != item.objPath) {
        writeLog(LOG_ERROR, "bulk get: the server answered %s for %s", line.path.c_str(), item.objPath.c_str());
        return UNMATCHED_KEY_OR_INDEX;
    }
    if (line.size == SYS_NOT_SUPPORTED) return GET_ALONE;
    if (line.size < 0) return static_cast<int>(line.size);
    // item.size comes from the listing, so an object that changed size since then fails here
    // rather than being stored.
    if (line.size != item.size) {
        writeLog(LOG_ERROR, "bulk get: size of %s %lld does not match the %lld bytes received", item.objPath.c_str(),
                 item.size, line.size);
        return SYS_COPY_LEN_ERR;
    }
    const std::string md5 = md5OfBytes(bytes, static_cast<size_t>(line.size));
    if (md5 != line.md5) {
        writeLog(LOG_ERROR, "bulk get: chksum mismatch error for %s: the server gave %s, the bytes have %s",
                 item.objPath.c_str(), line.md5.c_str(), md5.c_str());
        return USER_CHKSUM_MISMATCH;
    }
    return writeDownload(item, bytes, line.size, force);
}

}  // namespace

bool serverTakesBulkGet(const ClientConn* conn) { return serverAnnounces(conn, BULK_GET_MARK); }

// A batch request carries only object paths, so a chosen replica, resource or special collection
// would be lost in it.
bool bulkGetServes(const DataObjInp& options) {
    return options.specColl == nullptr && getValByKey(&options.condInput, REPL_NUM_KW) == nullptr &&
           getValByKey(&options.condInput, RESC_NAME_KW) == nullptr;
}

BulkGet::BulkGet(ClientConn* conn, const DataObjInp& options, Single single, Done done)
    : conn_(conn),
      force_(getValByKey(&options.condInput, FORCE_FLAG_KW) != nullptr),
      single_(std::move(single)),
      done_(std::move(done)),
      batchFiles_(FIRST_BATCH_FILES) {}

// Sending the remaining batch calls single_ and done_, so whatever they refer to must outlive this
// object.
BulkGet::~BulkGet() { flush(); }

// An object got alone is finished at once, ahead of those already held, so done_ may hear of
// objects in another order than they were added.
void BulkGet::add(const TransferItem& item) {
    // A line break in the path would split its line of the request and shift the lines after it.
    const bool alone = item.size < 0 || item.size > BULK_GET_FILE_MAX || item.localPath == STDOUT_PATH ||
                       item.objPath.find('\n') != std::string::npos;
    if (alone) {
        done_(item, single_(item));
        return;
    }
    if (!force_ && localPathExists(item.localPath.c_str())) {
        writeLog(LOG_ERROR, "bulk get: %s exists already", item.localPath.c_str());
        done_(item, OVERWITE_WITHOUT_FORCE_FLAG);
        return;
    }
    // The batch is sent before the new object joins it, so neither limit is passed. With a limit
    // of 64 files, the 65th add() sends the first 64 and starts a new batch.
    if (batchBytes_ + item.size > BULK_GET_BATCH_BYTES || items_.size() >= batchFiles_) flush();
    items_.push_back(item);
    batchBytes_ += item.size;
}

void BulkGet::flush() {
    if (items_.empty()) return;
    // single_ and done_ are called from here while items_ is being walked, so they must not call
    // add() or flush() on this object.
    send();
    // The limit grows 64, 128, 256 and so on until it reaches BULK_GET_MAX_ENTRIES. It grows even
    // when the batch was sent early because of its bytes.
    batchFiles_ = std::min(2 * batchFiles_, static_cast<size_t>(BULK_GET_MAX_ENTRIES));
    items_.clear();
    batchBytes_ = 0;
}

// One request for the batch; objects the server did not send (or all,
// when the call failed as unsupported) are got alone.
void BulkGet::send() {
    // After a cancel no batch request goes out; single_ supplies the status of each object, so
    // done_ still hears of every one.
    if (transferCancelRequested()) {
        for (const TransferItem& item : items_) done_(item, single_(item));
        return;
    }
    DataObjInp inp{};
    ScopedKeyVals cleanup{&inp.condInput};
    std::string lines;
    // Line i of the request is items_[i], the order in which answer() expects the reply.
    for (const TransferItem& item : items_) lines += (lines.empty() ? "" : "\n") + item.objPath;
    addKeyVal(&inp.condInput, BULK_ENTRIES_KW, lines.c_str());
    KeyValPair* out = nullptr;
    BytesBuf bytes{0, nullptr};
    const int status = procApiRequest(conn_, BULK_GET_AN, &inp, &bytes, reinterpret_cast<void**>(&out), &bytes);
    // Owns the reply's bytes from here on, so they are freed on every return and stay valid while
    // answer() writes the files.
    std::unique_ptr<void, decltype(&std::free)> bytesOwner(bytes.buf, &std::free);
    const char* answers = out != nullptr ? getValByKey(out, BULK_ENTRIES_KW) : nullptr;
    // Copied because answers points into out, which is freed on the next line.
    const std::string text = answers != nullptr ? answers : "";
    if (out != nullptr) freeRecord(out);
    if (status < 0) {
        for (const TransferItem& item : items_)
            done_(item, status == SYS_NOT_SUPPORTED || status == SYS_UNMATCHED_API_NUM ? single_(item) : status);
        return;
    }
    answer(text, bytes);
}

void BulkGet::answer(const std::string& text, const BytesBuf& bytes) {
    std::vector<ReplyLine> lines;
    std::string why;
    const long long byteCount = bytes.buf != nullptr ? bytes.buflen : 0;
    // Each object's place among the bytes depends on the sizes before it, so one bad line makes
    // the whole batch unusable. Nothing has been written yet at this point, and every object is
    // reported as failed.
    if (!parseReply(text, items_.size(), byteCount, lines, why)) {
        writeLog(LOG_ERROR, "bulk get: the server's reply is broken: %s", why.c_str());
        for (const TransferItem& item : items_) {
            writeLog(LOG_ERROR, "bulk get: %s was not received", item.objPath.c_str());
            done_(item, SYS_COPY_LEN_ERR);
        }
        return;
    }
    long long offset = 0;
    for (size_t i = 0; i < items_.size(); i++) {
        const TransferItem& item = items_[i];
        const char* at = static_cast<const char*>(bytes.buf) + offset;
        // A refused object has no bytes in the reply, so its negative size must not move the
        // offset: sizes 4, -1 and 6 start at 0, 4 and 4.
        offset += std::max(lines[i].size, 0LL);
        int status = takeAnswer(item, lines[i], at, force_);
        if (status == GET_ALONE) {
            status = single_(item);
        } else {
            // The progress of a batch's objects is told once the batch is in.
            progressFileStart(conn_, item.objPath.c_str(), item.size);
            if (status >= 0) progressFileEnd(conn_, item.size);
        }
        done_(item, status);
    }
}
