/*
 * Passes one piece at a time to a worker thread that writes it to the file. The busy flag, guarded
 * by the mutex, marks who owns the piece, and one condition variable signals both directions.
 */
#include "ops/local_writer.h"

#include <cerrno>

#include "ops/local_file.h"

LocalWriter::LocalWriter(int fd) : fd_(fd), worker_([this] { run(); }) {}

LocalWriter::~LocalWriter() {
    finish();
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    worker_.join();
}

void LocalWriter::start(const char* data, long long len) {
    finish();
    std::lock_guard<std::mutex> hold(lock_);
    data_ = data;
    len_ = len;
    wrote_ = 0;
    busy_ = true;
    changed_.notify_all();
}

long long LocalWriter::finish() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !busy_; });
    // A second call for the same piece returns 0.
    if (data_ == nullptr) return 0;
    data_ = nullptr;
    // errno belongs to each thread, so the worker's value is carried over to the caller's.
    errno = error_;
    return wrote_;
}

void LocalWriter::run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || busy_; });
        if (!busy_) return;
        const char* data = data_;
        long long len = len_;
        hold.unlock();
        errno = 0;
        long long wrote = writeFully(fd_, data, len);
        int error = errno;
        hold.lock();
        wrote_ = wrote;
        error_ = error;
        busy_ = false;
        changed_.notify_all();
    }
}
