/*
 * Runs transfer jobs on a small pool of worker threads, each with a connection of its own that it
 * can reuse while more jobs wait. A job goes from Queued to Running to Finished, Failed or
 * Cancelled, and retry queues the latter two again. mutex_ guards the job list, states, login and
 * slot count, while byte counts and cancel flags are atomics. A change of state is copied into a
 * TransferEntry under the lock, told to the listener after its release, and followed by a wake-up
 * through changed_.
 */
#include "services/transfer_queue.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "core/error_codes.h"
#include "ops/transfer_control.h"

// jobs_ holds these by unique_ptr, so a worker's pointer stays good while the list grows, and
// clearFinished leaves running jobs alone. The atomics are written during a transfer without the
// mutex; the other fields change under it.
struct TransferQueue::Job {
    int id = 0;
    int batch = 0;
    TransferJob job;
    TransferState state = TransferState::Queued;
    long long size = 0;
    // Queued jobs start in the order of their turns.
    long long turn = 0;
    std::atomic<long long> moved{0};
    std::atomic<long long> total{0};
    std::atomic<bool> cancel{false};
    Clock::time_point started{};
    Clock::time_point ended{};
    int status = 0;
    std::vector<TransferItem> kept;
    // The socket of the connection a copy or replica runs on, cut by a
    // Cancel; -1 otherwise.
    int sock = -1;
};

namespace {

// Shorter than this, a speed says more about the first block than the link.
constexpr std::chrono::milliseconds kMeasureAfter{500};

// The job this thread's transfers report to.
thread_local std::atomic<long long>* t_moved = nullptr;
// Thread-local because the progress hook is not told which job it serves: work sets both pointers
// before a transfer and clears them after it.
thread_local std::atomic<long long>* t_total = nullptr;

bool ended(TransferState state) { return state != TransferState::Queued && state != TransferState::Running; }

bool runsOnServer(TransferKind kind) { return kind == TransferKind::Copy || kind == TransferKind::Replicate; }

}  // namespace

TransferQueue::TransferQueue(const SessionLogin& login, int slots)
    : login_(login), slots_(std::clamp(slots, 1, kMaxSlots)) {}

// stopping_ is set before the cancels, so a worker freed by one leaves its loop instead of taking
// another job. The joins wait for running transfers to end, and the listener can still be called
// until then.
TransferQueue::~TransferQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cancelAll();
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void TransferQueue::setListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

// A connection a worker already holds stays on the old login; the next connect uses the new one.
void TransferQueue::setLogin(const SessionLogin& login) {
    std::lock_guard lock(mutex_);
    login_ = login;
}

void TransferQueue::setSlots(int slots) {
    {
        std::lock_guard lock(mutex_);
        // Lowering the count ends no thread: going from 4 to 2, workers 2 and 3 finish the job
        // they have and then wait. Without jobs the threads are left for add to start.
        slots_ = std::clamp(slots, 1, kMaxSlots);
        if (!jobs_.empty()) addWorkers();
    }
    changed_.notify_all();
}

// A worker per slot, made with the first job: worker i takes jobs while
// there are more than i slots.
void TransferQueue::addWorkers() {
    // Needs mutex_ held. The slot number is taken before the thread is added, so the first worker
    // gets 0.
    while (workers_.size() < static_cast<size_t>(slots_))
        workers_.emplace_back([this, slot = static_cast<int>(workers_.size())] { work(slot); });
}

int TransferQueue::newBatch() {
    std::lock_guard lock(mutex_);
    return ++nextBatch_;
}

int TransferQueue::add(int batch, TransferJob job, long long size) {
    auto entry = std::make_unique<Job>();
    Job& added = *entry;
    TransferEntry told;
    {
        std::lock_guard lock(mutex_);
        added.id = ++nextId_;
        added.batch = batch;
        added.job = std::move(job);
        added.size = size;
        added.turn = ++nextTurn_;
        jobs_.push_back(std::move(entry));
        // Copied while locked, and the id is returned from the copy: after the unlock a worker may
        // finish the job and clearFinished may free it, so added must not be used any more.
        told = entryOf(added);
        addWorkers();
    }
    tell(told);
    changed_.notify_all();
    return told.id;
}

void TransferQueue::cancel(int id) {
    TransferEntry told;
    {
        std::lock_guard lock(mutex_);
        Job* job = find(id);
        if (!job || ended(job->state)) return;
        // For a running upload or download the flag is the whole request. A copy or replica is
        // also freed by shutting down its socket, under the lock because finish resets sock under
        // it before the worker closes the connection; a reused descriptor is thus never hit.
        job->cancel.store(true);
        if (job->state == TransferState::Queued) {
            job->state = TransferState::Cancelled;
            job->ended = Clock::now();
            told = entryOf(*job);
        } else {
            // A running job ends on its worker, which tells of it then.
            if (job->sock >= 0) ::shutdown(job->sock, SHUT_RDWR);
            return;
        }
    }
    tell(told);
    changed_.notify_all();
}

void TransferQueue::cancelAll() {
    // The ids are gathered first because cancel takes the mutex itself; a job that ends in between
    // is ignored there.
    std::vector<int> ids;
    {
        std::lock_guard lock(mutex_);
        for (const auto& job : jobs_)
            if (!ended(job->state)) ids.push_back(job->id);
    }
    for (int id : ids) cancel(id);
}

bool TransferQueue::retry(int id, bool replace) {
    TransferEntry told;
    {
        std::lock_guard lock(mutex_);
        Job* job = find(id);
        if (!job || (job->state != TransferState::Failed && job->state != TransferState::Cancelled)) return false;
        // The job gets a new turn and so goes behind those already waiting. The cancel flag has to
        // be cleared, or work would stop the job as soon as it took it.
        job->state = TransferState::Queued;
        job->turn = ++nextTurn_;
        if (replace) job->job.overwrite = true;
        job->status = 0;
        job->moved.store(0);
        job->total.store(0);
        job->cancel.store(false);
        told = entryOf(*job);
    }
    tell(told);
    changed_.notify_all();
    return true;
}

// Failed jobs stay in the list, where retry can still find them.
void TransferQueue::clearFinished() {
    std::lock_guard lock(mutex_);
    std::erase_if(jobs_, [](const auto& job) {
        return job->state == TransferState::Finished || job->state == TransferState::Cancelled;
    });
}

std::vector<TransferEntry> TransferQueue::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<TransferEntry> entries;
    entries.reserve(jobs_.size());
    for (const auto& job : jobs_) entries.push_back(entryOf(*job));
    return entries;
}

bool TransferQueue::busy() const {
    std::lock_guard lock(mutex_);
    return std::any_of(jobs_.begin(), jobs_.end(), [](const auto& job) { return !ended(job->state); });
}

bool TransferQueue::batchEnded(int batch) const {
    std::lock_guard lock(mutex_);
    return std::none_of(jobs_.begin(), jobs_.end(),
                        [batch](const auto& job) { return job->batch == batch && !ended(job->state); });
}

// Queued jobs do not count as activity. The result is false when a job is still running at the
// timeout.
bool TransferQueue::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] {
        return std::none_of(jobs_.begin(), jobs_.end(),
                            [](const auto& job) { return job->state == TransferState::Running; });
    });
}

// Searches by turn because a retried job keeps its place in jobs_: with turns 5, 2, 3 the second
// job is next. Needs mutex_ held.
TransferQueue::Job* TransferQueue::nextQueued() const {
    Job* next = nullptr;
    for (const auto& job : jobs_)
        if (job->state == TransferState::Queued && (!next || job->turn < next->turn)) next = job.get();
    return next;
}

TransferQueue::Job* TransferQueue::find(int id) const {
    for (const auto& job : jobs_)
        if (job->id == id) return job.get();
    return nullptr;
}

TransferEntry TransferQueue::entryOf(const Job& job) const {
    TransferEntry entry;
    entry.id = job.id;
    entry.batch = job.batch;
    entry.job = job.job;
    entry.state = job.state;
    const long long total = job.total.load();
    // The size given to add serves until the transfer reports a total of its own. A finished job
    // shows its full size as moved, whatever the last progress report said.
    entry.size = total > 0 ? total : job.size;
    entry.moved = job.state == TransferState::Finished ? entry.size : job.moved.load();
    if (job.state != TransferState::Queued) {
        const Clock::time_point until = job.state == TransferState::Running ? Clock::now() : job.ended;
        const auto elapsed = until - job.started;
        // For example, 10,000,000 bytes in 2 seconds give 5,000,000 per second; below 500 ms the
        // rate is left at its default.
        if (elapsed >= kMeasureAfter)
            entry.bytesPerSecond = static_cast<double>(entry.moved) / std::chrono::duration<double>(elapsed).count();
    }
    entry.status = job.status;
    if (job.state == TransferState::Finished) entry.kept = job.kept;
    return entry;
}

// Takes mutex_ just to copy the listener, so callers must have released it, and the listener may
// call back into the queue.
void TransferQueue::tell(const TransferEntry& entry) {
    Listener listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener) listener(entry);
}

ClientConn* TransferQueue::connect(int* status) const {
    // Works on a copy so that the other threads are not held up while the connection is made.
    SessionLogin login;
    {
        std::lock_guard lock(mutex_);
        login = login_;
    }
    return nimboWinConnectSession(login, status);
}

// The share of the job's bytes moved: the files done and the current one.
void TransferQueue::reportProgress(ProgressState* progress) {
    if (!progress || !t_moved) return;
    // The current file's count is kept between 0 and its size: with 300 bytes done before and 120
    // reported of a 100-byte file, 400 is stored. Without an overall total, the current file's
    // size stands in.
    long long current = progress->currentDone < 0 ? 0 : progress->currentDone;
    if (progress->currentSize > 0 && current > progress->currentSize) current = progress->currentSize;
    t_moved->store(progress->bytesDone + current);
    t_total->store(progress->bytesTotal > 0 ? progress->bytesTotal : progress->currentSize);
}

void TransferQueue::finish(Job& job, int status, std::vector<TransferItem> kept) {
    TransferEntry told;
    {
        std::lock_guard lock(mutex_);
        job.kept = std::move(kept);
        job.sock = -1;
        job.ended = Clock::now();
        // A job that succeeded although a Cancel came too late stays Finished. A cancelled one
        // gets status 0, so the error that the cut caused is not shown as a failure.
        const bool cancelled = job.cancel.load() && (status < 0 || status == USER_TRANSFER_CANCELLED);
        job.status = cancelled ? 0 : status;
        job.state = cancelled ? TransferState::Cancelled : status < 0 ? TransferState::Failed : TransferState::Finished;
        told = entryOf(job);
    }
    tell(told);
    changed_.notify_all();
}

void TransferQueue::work(int slot) {
    ClientConn* conn = nullptr;
    std::unique_lock lock(mutex_);
    for (;;) {
        Job* job = nullptr;
        // stopping_ is tested first, so job can still be null only when the loop is about to end.
        // The job is claimed under this same lock, so no two workers take it.
        changed_.wait(lock, [&] { return stopping_ || (slot < slots_ && (job = nextQueued()) != nullptr); });
        if (stopping_) break;
        job->state = TransferState::Running;
        job->started = Clock::now();
        const TransferEntry started = entryOf(*job);
        lock.unlock();
        tell(started);
        int status = 0;
        std::vector<TransferItem> kept;
        if (!conn) conn = connect(&status);
        if (conn) {
            {
                // Stored under the lock so that cancel sees either -1 or a socket that is still
                // open.
                std::lock_guard guard(mutex_);
                if (runsOnServer(job->job.kind)) job->sock = conn->sock;
            }
            ThreadTransferControl control(reportProgress, job->cancel);
            t_moved = &job->moved;
            t_total = &job->total;
            // A Cancel that came before the worker took the job stops it here.
            status = job->cancel.load() ? USER_TRANSFER_CANCELLED : runTransferJob(conn, job->job, kept);
            t_moved = t_total = nullptr;
        }
        // The job may be forgotten once it has ended.
        const bool cut = conn && runsOnServer(job->job.kind) && job->cancel.load();
        // The copy or replica's cut state is worked out before this call, since the job must not
        // be touched after it.
        finish(*job, status, std::move(kept));
        job = nullptr;
        lock.lock();
        // A connection that is gone, cut, or no longer needed is closed.
        if (conn && (cut || nimboWinConnectionLost(status) || !nextQueued())) {
            // Closing is done without the lock, so that a slow close does not block the queue.
            lock.unlock();
            closeConnection(conn);
            conn = nullptr;
            lock.lock();
        }
    }
    lock.unlock();
    if (conn) closeConnection(conn);
}
