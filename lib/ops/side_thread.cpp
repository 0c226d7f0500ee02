/*
 * Runs one job at a time on a worker thread that lives as long as the object. start waits for the
 * previous job before handing over the next; finish waits for the result. lock_ guards the shared
 * fields, and changed_ announces each change of busy_ or stopping_.
 */
#include "ops/side_thread.h"

#include <cerrno>

SideThread::SideThread() : worker_([this] { run(); }) {}

SideThread::~SideThread() {
    finish();
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    worker_.join();
}

void SideThread::start(std::function<long long()> job) {
    finish();
    std::lock_guard<std::mutex> hold(lock_);
    job_ = std::move(job);
    started_ = busy_ = true;
    changed_.notify_all();
}

long long SideThread::finish() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !busy_; });
    if (!started_) return 0;
    // A second finish without a new start gives 0.
    started_ = false;
    // errno belongs to each thread, so the worker's value is carried over.
    errno = error_;
    return result_;
}

void SideThread::run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || busy_; });
        // Ends only when idle.
        if (!busy_) return;
        std::function<long long()> job = std::move(job_);
        hold.unlock();
        errno = 0;
        long long result = job();
        int error = errno;
        hold.lock();
        result_ = result;
        error_ = error;
        busy_ = false;
        changed_.notify_all();
    }
}
