#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/reconnect.h"
#include "services/transfer_job.h"

// The transfers that run beside the user's work: each job waits in the
// queue until one of a few workers (slots) takes it, in the order they were
// queued, and runs on that worker's own connection of the session, logged
// in when the worker first needs it and closed when the queue runs dry.
// Everything here may be called from any thread; the listener hears of
// every change of a job's state on the thread that made it.

enum class TransferState { Queued, Running, Finished, Failed, Cancelled };

// What the queue knows of one job at a moment.
struct TransferEntry {
    int id = 0;
    // The jobs queued by one command form a batch.
    int batch = 0;
    TransferJob job;
    TransferState state = TransferState::Queued;
    // Bytes in all (0 while not known) and moved so far.
    long long size = 0;
    long long moved = 0;
    // 0 while not known.
    double bytesPerSecond = 0;
    // The failure of a failed job.
    int status = 0;
    // A finished download that merged: the local files it left.
    std::vector<TransferItem> kept;
};

class TransferQueue {
public:
    using Listener = std::function<void(const TransferEntry& entry)>;

    TransferQueue(const SessionLogin& login, int slots);
    // Cancels every job and waits until the workers have stopped: a
    // cancelled transfer leaves the server's object and the local file as
    // they were.
    ~TransferQueue();
    TransferQueue(const TransferQueue&) = delete;
    TransferQueue& operator=(const TransferQueue&) = delete;

    // Set before the first job is queued.
    void setListener(Listener listener);
    // The login of the connections opened from now on (after a change of
    // the session's password).
    void setLogin(const SessionLogin& login);
    // How many jobs run at once (1 to kMaxSlots).
    void setSlots(int slots);
    static constexpr int kMaxSlots = 8;

    int newBatch();
    // Queues job; size is what the caller knows of its bytes (0 for
    // nothing). Returns the job's id.
    int add(int batch, TransferJob job, long long size);
    // A queued job does not start; a running one stops at its next block
    // (a copy or replica on the server, at once: its connection is cut).
    void cancel(int id);
    void cancelAll();
    // A failed or cancelled job is queued again, after those waiting now;
    // with replace it then replaces what holds its name at the target.
    // False for any other job.
    bool retry(int id, bool replace = false);
    // Forgets the jobs that finished or were cancelled.
    void clearFinished();

    std::vector<TransferEntry> snapshot() const;
    // True while a job is queued or running.
    bool busy() const;
    // True when no job of batch is queued or running.
    bool batchEnded(int batch) const;
    // Waits until no job runs; false when timeout passed first.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

private:
    struct Job;
    using Clock = std::chrono::steady_clock;

    void addWorkers();
    void work(int slot);
    ClientConn* connect(int* status) const;
    Job* nextQueued() const;
    Job* find(int id) const;
    void finish(Job& job, int status, std::vector<TransferItem> kept);
    void tell(const TransferEntry& entry);
    TransferEntry entryOf(const Job& job) const;
    static void reportProgress(ProgressState* progress);

    SessionLogin login_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<std::thread> workers_;
    Listener listener_;
    int slots_;
    int nextId_ = 0;
    int nextBatch_ = 0;
    long long nextTurn_ = 0;
    bool stopping_ = false;
};
