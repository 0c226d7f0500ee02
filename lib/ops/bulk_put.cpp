#include "ops/bulk_put.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/api.h"
#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/record_free.h"
#include "ops/prog_stat.h"
#include "ops/server_calls.h"
#include "ops/transfer.h"
#include "ops/util_common.h"

namespace {

// Appends the whole file of exactly size bytes to out.
int appendFile(const std::string& path, long long size, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return UNIX_FILE_OPEN_ERR - errno;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(size));
    size_t done = 0;
    while (done < static_cast<size_t>(size)) {
        const ssize_t n = ::read(fd, out.data() + start + done, static_cast<size_t>(size) - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done == static_cast<size_t>(size)) return 0;
    out.resize(start);
    return SYS_COPY_LEN_ERR;
}

// The status the server gave a file it did not store, by the file's line
// in the request.
int statusOf(const KeyValPair* failed, size_t line) {
    const char* status = failed != nullptr ? getValByKey(failed, std::to_string(line).c_str()) : nullptr;
    return status != nullptr ? std::atoi(status) : 0;
}

}  // namespace

bool serverTakesBulkPut(const ClientConn* conn) { return serverAnnounces(conn, BULK_CALLS_MARK); }

BulkPut::BulkPut(ClientConn* conn, const DataObjInp& options, const char* checksumKeyWord, Single single, Done done)
    : conn_(conn),
      options_(options),
      checksumKeyWord_(checksumKeyWord),
      single_(std::move(single)),
      done_(std::move(done)) {}

BulkPut::~BulkPut() { flush(); }

void BulkPut::add(const TransferItem& item) {
    // A line break in the path would end its line of the batch.
    if (item.size < 0 || item.size > BULK_PUT_FILE_MAX || item.objPath.find('\n') != std::string::npos) {
        done_(item, single_(item));
        return;
    }
    if (static_cast<long long>(bytes_.size()) + item.size > BULK_PUT_BATCH_BYTES || items_.size() >= batchFiles_)
        flush();
    std::string entry;
    const int status = read(item, entry);
    if (status < 0) {
        writeLog(LOG_ERROR, "putFileUtil: cannot read %s, status = %d", item.localPath.c_str(), status);
        done_(item, status);
        return;
    }
    items_.push_back(item);
    entries_.push_back(std::move(entry));
}

// The file's bytes go into the batch, its entry ("SIZE MODE MD5 PATH") into
// entry.
int BulkPut::read(const TransferItem& item, std::string& entry) {
    char md5[NAME_LEN] = "-";
    if (checksumKeyWord_ != nullptr && std::strcmp(checksumKeyWord_, VERIFY_CHKSUM_KW) == 0) {
        const int status = chksumLocFile(item.localPath.c_str(), md5);
        if (status < 0) return status;
    }
    const int status = appendFile(item.localPath, item.size, bytes_);
    if (status < 0) return status;
    entry = std::to_string(item.size) + " " + std::to_string(item.mode) + " " + md5 + " " + item.objPath;
    return 0;
}

void BulkPut::flush() {
    if (items_.empty()) return;
    send();
    batchFiles_ = std::min(2 * batchFiles_, static_cast<size_t>(BULK_PUT_MAX_ENTRIES));
    items_.clear();
    entries_.clear();
    bytes_.clear();
}

// One request for the batch; files the server did not take (or all, when
// the call failed as unsupported) are put alone.
void BulkPut::send() {
    DataObjInp inp{};
    ScopedKeyVals cleanup{&inp.condInput};
    for (int i = 0; i < options_.condInput.ssLen; i++)
        addKeyVal(&inp.condInput, options_.condInput.keyWord[i], options_.condInput.svalue[i]);
    if (checksumKeyWord_ != nullptr) addKeyVal(&inp.condInput, checksumKeyWord_, "");
    std::string lines;
    for (const std::string& entry : entries_) lines += (lines.empty() ? "" : "\n") + entry;
    addKeyVal(&inp.condInput, BULK_ENTRIES_KW, lines.c_str());
    BytesBuf bytes{static_cast<int>(bytes_.size()), bytes_.data()};
    KeyValPair* failed = nullptr;
    int status = procApiRequest(conn_, BULK_PUT_AN, &inp, &bytes, reinterpret_cast<void**>(&failed), nullptr);
    for (size_t line = 0; line < items_.size(); line++) {
        const TransferItem& item = items_[line];
        int itemStatus = status < 0 ? status : statusOf(failed, line);
        if (itemStatus == SYS_NOT_SUPPORTED) {
            itemStatus = single_(item);
        } else {
            // The progress of a batch's files is told once the batch is in.
            progressFileStart(conn_, item.localPath.c_str(), item.size);
            if (itemStatus >= 0) progressFileEnd(conn_, item.size);
        }
        done_(item, itemStatus);
    }
    if (failed != nullptr) freeRecord(failed);
}
