/*
 * Hands jobs to a worker thread through a single slot guarded by lock_. start() sets busy_ and
 * run() clears it; start() and finish() both wait for it to clear, so a new job cannot replace one
 * still running. started_ marks a result not yet taken, which finish() hands out once.
 */
#include "core/side_thread.h"

#include <cerrno>
#include <system_error>

SideThread::SideThread() {
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // start() runs each job itself.
    }
}

SideThread::~SideThread() {
    finish();
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    worker_.join();
}

void SideThread::start(std::function<long long()> job) {
    finish();
    if (!worker_.joinable()) {
        errno = 0;
        result_ = job();
        error_ = errno;
        started_ = true;
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    job_ = std::move(job);
    started_ = busy_ = true;
    changed_.notify_all();
}

long long SideThread::finish() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !busy_; });
    if (!started_) return 0;
    started_ = false;
    errno = error_;
    return result_;
}

void SideThread::run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || busy_; });
        // Testing busy_ rather than stopping_ means a job already handed over is still run before
        // the thread ends.
        if (!busy_) return;
        std::function<long long()> job = std::move(job_);
        hold.unlock();
        errno = 0;
        long long result = job();
        // errno belongs to this thread, so it travels to the caller through error_; it is read
        // before locking, which might change it.
        int error = errno;
        hold.lock();
        result_ = result;
        error_ = error;
        busy_ = false;
        changed_.notify_all();
    }
}
