/*
 * Moves the data of one put or get over a single link, with at most one thread beside the client's
 * calls. For a get the thread fills blocks_ and read empties it; for a put, write fills pending_
 * and the thread sends it. lock_ guards the queues and flags, and changed_ wakes the other side
 * after a change. Exchanges run without the lock, so conn belongs to the thread until it has
 * ended.
 */
#include "server/zone/remote_transfer.h"

#include <cstdlib>
#include <cstring>

#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/large_block.h"
#include "core/records.h"

namespace {

constexpr int READ_AHEAD_BLOCK = 4 * 1024 * 1024;
// Limits memory as well: a get holds at most two blocks of 4 MiB, a put two queued blocks plus the
// one being sent.
constexpr size_t READ_AHEAD_DEPTH = 2;

}  // namespace

// The thread must have ended before the queues are freed and the link closed, as it uses both.
RemoteTransfer::~RemoteTransfer() {
    stopWorker();
    for (Block& b : blocks_) std::free(b.bytes.buf);
    for (PendingWrite& w : pending_) std::free(w.bytes.buf);
    closeConnection(conn);
}

void RemoteTransfer::startReadAhead() {
    if (!worker_.joinable()) worker_ = std::thread([this] { readAhead(); });
}

void RemoteTransfer::stopWorker() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock, so a thread about to wait cannot miss it. It is never reset, so a
        // stopped transfer stays stopped.
        stop_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void RemoteTransfer::readAhead() {
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&] { return stop_ || blocks_.size() < READ_AHEAD_DEPTH; });
            if (stop_) return;
        }
        OpenedDataObjInp in{};
        in.l1descInx = inx;
        in.len = READ_AHEAD_BLOCK;
        BytesBuf bytes{0, nullptr};
        int n = apiDataObjRead(conn, &in, &bytes);
        // A count beyond the buffer is made a failure, or read would copy past its end.
        if (n > bytes.buflen) n = SYS_COPY_LEN_ERR;
        if (n <= 0) {
            std::free(bytes.buf);
            bytes = {0, nullptr};
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The end or a failure is queued as well, after the good blocks, so the client gets
            // all data read before it.
            blocks_.push_back({n, bytes, 0});
        }
        changed_.notify_all();
        if (n <= 0) return;
    }
}

void RemoteTransfer::writeBehind() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return stop_ || !pending_.empty(); });
        if (stop_) return;
        PendingWrite next = pending_.front();
        pending_.pop_front();
        // The block has left pending_ but is not sent yet; this flag keeps finishWrites waiting
        // for it.
        writing_ = true;
        hold.unlock();
        const int status = apiDataObjWrite(conn, &next.in, &next.bytes);
        std::free(next.bytes.buf);
        std::vector<std::string> messages;
        if (status < 0 && conn->errorStack != nullptr)
            for (int i = 0; i < conn->errorStack->count; ++i) messages.push_back(conn->errorStack->rErrMsg[i]->msg);
        hold.lock();
        writing_ = false;
        if (status < 0 && writeFailure_ == 0) {
            writeFailure_ = status;
            failureMessages_ = std::move(messages);
            // Blocks queued behind the failed one are dropped unsent, which also lets finishWrites
            // stop waiting.
            for (PendingWrite& w : pending_) std::free(w.bytes.buf);
            pending_.clear();
        }
        changed_.notify_all();
    }
}

int RemoteTransfer::write(const OpenedDataObjInp& in, const BytesBuf& bytes) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return writeFailure_ < 0 || pending_.size() < READ_AHEAD_DEPTH; });
    if (writeFailure_ < 0) return writeFailure_;
    const int len = bytes.buf != nullptr ? bytes.buflen : 0;
    // At least one byte, so that null means only that memory ran out.
    void* copy = allocLargeBlock(len > 0 ? static_cast<size_t>(len) : 1);
    if (copy == nullptr) return SYS_MALLOC_ERR;
    if (len > 0) std::memcpy(copy, bytes.buf, static_cast<size_t>(len));
    pending_.push_back({in, {len, copy}});
    if (!worker_.joinable()) worker_ = std::thread([this] { writeBehind(); });
    hold.unlock();
    changed_.notify_all();
    return len;
}

int RemoteTransfer::finishWrites() {
    int failure;
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return pending_.empty() && !writing_; });
        failure = writeFailure_;
    }
    // Called after the lock is released, because stopWorker takes it too.
    stopWorker();
    return failure;
}

int RemoteTransfer::readDirect(int len, BytesBuf& out) {
    OpenedDataObjInp in{};
    in.l1descInx = inx;
    in.len = len;
    out = {0, nullptr};
    int n = apiDataObjRead(conn, &in, &out);
    if (n > out.buflen) n = SYS_COPY_LEN_ERR;
    if (n <= 0) {
        std::free(out.buf);
        out = {0, nullptr};
    }
    return n;
}

int RemoteTransfer::read(int len, BytesBuf& out) {
    if (!worker_.joinable()) return readDirect(len, out);
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return !blocks_.empty(); });
    Block& head = blocks_.front();
    if (head.status <= 0) return head.status;  // stays, for any later read
    const int left = head.status - head.taken;
    // An untouched block that fits is handed over without a copy. Otherwise parts are copied: 10
    // bytes read by 6 give 6, then 4, and then the block is freed.
    if (head.taken == 0 && len >= left) {
        out = {left, head.bytes.buf};
        blocks_.pop_front();
    } else {
        const int n = len < left ? len : left;
        void* part = allocLargeBlock(static_cast<size_t>(n));
        if (part == nullptr) return SYS_MALLOC_ERR;
        std::memcpy(part, static_cast<char*>(head.bytes.buf) + head.taken, static_cast<size_t>(n));
        out = {n, part};
        head.taken += n;
        if (head.taken == head.status) {
            std::free(head.bytes.buf);
            blocks_.pop_front();
        }
    }
    hold.unlock();
    changed_.notify_all();
    return out.buflen;
}
