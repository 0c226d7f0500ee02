/*
 * Computes an MD5 by letting a worker thread chase the writer through the file. wrote() moves
 * target_ forward, run() reads and digests until hashed_ catches up, and finish() waits for the
 * two to meet before it takes the digest. lock_ guards the state both threads use, and status_
 * turns negative when reading fails, which ends the worker. start() must come before the first
 * wrote().
 */
#include "core/trailing_md5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/error_codes.h"
#include "core/hex_text.h"

namespace {

constexpr int64_t READ_PIECE = 1 << 20;

// Folds errno into the status: errno 5 gives UNIX_FILE_READ_ERR - 5. Values outside 1 to 999 are
// dropped, leaving the plain code.
int readErrorStatus(int err) { return UNIX_FILE_READ_ERR - (err > 0 && err < 1000 ? err : 0); }

}  // namespace

TrailingMd5::~TrailingMd5() { stop(); }

int TrailingMd5::start(int fd) {
    stop();
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) return readErrorStatus(errno);
    ctx_ = EVP_MD_CTX_new();
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
        stop();
        return SYS_MALLOC_ERR;
    }
    target_ = hashed_ = 0;
    status_ = 0;
    stopping_ = false;
    inOrder_ = true;
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        stop();
        return SYS_MALLOC_ERR;  // no thread to be had
    }
    return 0;
}

void TrailingMd5::wrote(int64_t offset, int64_t len) {
    if (!inOrder_ || len <= 0) return;
    // target_ is read here without the lock because only the writer's side changes it; the worker
    // just reads it. After wrote(0, 100) the next offset must be 100, as MD5 cannot take bytes out
    // of order or go back over rewritten ones.
    if (!worker_.joinable() || offset != target_) {
        inOrder_ = false;
        stop();
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    target_ += len;
    changed_.notify_all();
}

void TrailingMd5::run() {
    std::vector<char> buf(READ_PIECE);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || status_ < 0 || hashed_ < target_; });
        if (stopping_ || status_ < 0) return;
        int64_t offset = hashed_;
        // With 2.5 MiB outstanding the worker takes pieces of 1 MiB, 1 MiB and 0.5 MiB.
        size_t want = static_cast<size_t>(std::min(READ_PIECE, target_ - hashed_));
        hold.unlock();
        ssize_t n;
        do {
            n = ::pread(fd_, buf.data(), want, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        int err = errno;
        // The digest is updated without the lock, so wrote() need not wait for it. Other methods
        // touch ctx_ only while no worker runs, which is why finish() joins before finalizing.
        if (n > 0) EVP_DigestUpdate(ctx_, buf.data(), static_cast<size_t>(n));
        hold.lock();
        if (n < 0)
            status_ = readErrorStatus(err);
        else if (n == 0)
            status_ = SYS_COPY_LEN_ERR;  // the file is shorter than what was reported written
        else
            hashed_ += n;
        changed_.notify_all();
    }
}

int TrailingMd5::finish(std::string& hex) {
    if (!inOrder_ || !worker_.joinable()) return SYS_COPY_LEN_ERR;
    int status;
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return status_ < 0 || hashed_ >= target_; });
        status = status_;
        stopping_ = true;
        changed_.notify_all();
    }
    worker_.join();
    if (status == 0) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx_, digest, &len);
        hex = hexText(digest, len);
    }
    stop();
    return status;
}

void TrailingMd5::stop() {
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
            changed_.notify_all();
        }
        worker_.join();
    }
    // The descriptor and context are released only after the join, since the worker uses both.
    // Resetting them lets stop() run repeatedly, as it does after finish() and again in the
    // destructor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
}
