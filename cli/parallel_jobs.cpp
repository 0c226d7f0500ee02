/*
 * Moves the files that one walk hands out over several connections at once. hand() queues files up
 * to a limit; job threads take them through next(), move them singly or in batches, and pass each
 * status to moved(), which counts progress or notes the failure. Queue, flags and folder spread
 * are shared under one mutex, and one condition variable wakes both a walk waiting for room and
 * jobs waiting for files. batchWith() comes before the first hand(), and finish() after the last
 * one.
 */
#include "parallel_jobs.h"

#include <algorithm>
#include <map>
#include <optional>

#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/login.h"
#include "report.h"
#include "summed_progress.h"

namespace {

// Enough files queued to keep every job busy while the walk goes on,
// without holding a whole large tree in memory.
constexpr size_t QUEUE_FILES_PER_JOB = 256;
// Jobs that move files in batches: two of the largest batches for each, so
// that the walk fills the next batches while the jobs wait for the server.
constexpr size_t BATCHED_QUEUE_FILES_PER_JOB = 2 * std::max(BULK_PUT_MAX_ENTRIES, BULK_GET_MAX_ENTRIES);

}  // namespace

// Starts no thread and opens no connection. The limit set here is for files moved singly, 1024 for
// 4 jobs, until batchWith() replaces it.
ParallelJobs::ParallelJobs(Session& session, int jobs, Move move)
    : session_(session),
      jobs_(jobs),
      move_(std::move(move)),
      queueLimit_(QUEUE_FILES_PER_JOB * static_cast<size_t>(jobs)),
      progress_(std::make_unique<SummedProgress>()) {}

// Called with the mutex held.
void ParallelJobs::startJobs() {
    const ClientConn* conn = session_.conn();
    // The login data is copied into each thread's closure, so that the jobs never read the session
    // while the calling thread goes on using it.
    const std::string host = conn->host;
    const std::string user = conn->proxyUser.userName;
    const std::string zone = conn->proxyUser.koltZone;
    for (int i = 0; i < jobs_; ++i)
        threads_.emplace_back([this, host, port = conn->portNum, user, zone, password = session_.password()] {
            run(host, port, user, zone, password);
        });
}

// Without a finish() before it, started jobs still empty the queue, since closed_ ends next() only
// once no file is left. After finish() no thread is joinable any more.
ParallelJobs::~ParallelJobs() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

bool ParallelJobs::hand(const TransferItem& item, const std::string& errorPrefix) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A failure ends the wait as well, so that a walk blocked on a full queue learns that the work
    // has stopped.
    changed_.wait(lock, [this] { return failed_ || queue_.size() < queueLimit_; });
    if (failed_) return false;
    queue_.push_back({item, errorPrefix});
    progress_->added(item.size);
    // Nothing takes files before the jobs run, so the first file stays queued and the second
    // brings the size to 2 and starts them.
    if (threads_.empty() && queue_.size() > 1) startJobs();
    lock.unlock();
    // Walk and jobs wait on the same variable, so waking just one thread could wake one that has
    // nothing to do.
    changed_.notify_all();
    return true;
}

void ParallelJobs::fail(const std::string& errorPrefix, int status, const std::string& serverLines) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first failure is kept and later ones are dropped.
        if (failed_) return;
        failed_ = true;
        failure_ = {errorPrefix, status, serverLines};
        queue_.clear();
    }
    changed_.notify_all();
}

void ParallelJobs::keepGoing() {
    std::lock_guard<std::mutex> lock(mutex_);
    keepGoing_ = true;
}

void ParallelJobs::note(const std::string& errorPrefix, int status, const std::string& serverLines) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keepGoing_) {
            // The files of one source that fail alike are told once, as
            // the walk with one job tells them.
            const bool told = std::any_of(itemFailures_.begin(), itemFailures_.end(), [&](const Failure& f) {
                return f.prefix == errorPrefix && f.status == status;
            });
            if (!told) itemFailures_.push_back({errorPrefix, status, serverLines});
            return;
        }
    }
    // The lock is released by now, as it must be: fail() locks the same mutex, which one thread
    // may not lock twice.
    fail(errorPrefix, status, serverLines);
}

bool ParallelJobs::failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

int ParallelJobs::finish() {
    std::optional<Queued> alone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        // Files without threads mean that hand() queued just one. It is taken out here but moved
        // after the lock is released, because a failure leads to note(), which locks the mutex.
        if (threads_.empty() && !failed_ && !queue_.empty()) {
            alone = std::move(queue_.front());
            queue_.clear();
        }
    }
    changed_.notify_all();
    if (alone) moveAlone(*alone);
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    // moved() uses the progress object, so it may go only after the jobs are joined. The failure
    // lists can be read without the lock for the same reason.
    progress_.reset();
    for (const Failure& f : itemFailures_) reportError(f.prefix, f.status, f.serverLines);
    if (failed_) return reportError(failure_.prefix, failure_.status, failure_.serverLines);
    return itemFailures_.empty() ? EXIT_OK : EXIT_FAILED;
}

void ParallelJobs::batchWith(MakeBatches make) {
    // Written without the lock and read by the jobs without it; this holds because the threads
    // start later, in hand().
    makeBatches_ = std::move(make);
    std::lock_guard<std::mutex> lock(mutex_);
    queueLimit_ = BATCHED_QUEUE_FILES_PER_JOB * static_cast<size_t>(jobs_);
}

void ParallelJobs::moveAlone(const Queued& queued) {
    moved(queued, move_(session_.conn(), queued.item), session_.conn());
}

// conn has to be the connection that gave the status, since its error stack supplies the server's
// messages. Zero and positive statuses count as success.
void ParallelJobs::moved(const Queued& queued, int status, ClientConn* conn) {
    if (status < 0)
        note(queued.errorPrefix, status, serverMessagesOf(conn));
    else
        progress_->done(queued.item.objPath, queued.item.size);
}

bool ParallelJobs::next(Queued& out, std::string& folder) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The old folder is left before the wait, so that a job without work does not hold its place
    // there.
    if (!folder.empty()) spread_.leave(folder);
    folder.clear();
    changed_.wait(lock, [this] { return failed_ || closed_ || !queue_.empty(); });
    // closed_ alone does not end a job: files still queued are handed out first.
    if (failed_ || queue_.empty()) return false;
    const size_t pick = spread_.pick(queue_, [](const Queued& q) { return folderOfPath(q.item.objPath); });
    out = std::move(queue_[pick]);
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(pick));
    folder = folderOfPath(out.item.objPath);
    spread_.enter(folder);
    lock.unlock();
    changed_.notify_all();
    return true;
}

void ParallelJobs::run(const std::string& host, int port, const std::string& user, const std::string& zone,
                       const std::string& password) {
    RErrMsg err{};
    ClientConn* conn = openConnection(host.c_str(), port, user.c_str(), zone.c_str(), 0, &err);
    if (conn == nullptr) {
        fail("Connection error for " + host + ":" + std::to_string(port),
             err.status != 0 ? err.status : USER_SOCK_CONNECT_ERR);
        return;
    }
    int status = loginWithPassword(conn, password.c_str());
    // There is no early return here: the negative status skips the batches and the loop, and the
    // connection is still closed at the end.
    if (status < 0) fail("nimbo login error", status);
    // Files held in a batch, by object path, until their status comes.
    std::map<std::string, Queued> batched;
    // Declared after the map that its callback uses, so that it is also destroyed before it.
    std::unique_ptr<ItemBatches> batches;
    if (status >= 0 && makeBatches_)
        batches = makeBatches_(conn, [&](const TransferItem& item, int itemStatus) {
            auto it = batched.find(item.objPath);
            if (it == batched.end()) return;
            moved(it->second, itemStatus, conn);
            batched.erase(it);
        });
    Queued queued;
    std::string folder;
    while (status >= 0 && next(queued, folder)) {
        if (batches != nullptr) {
            // In the map before the batch takes it: a file it cannot read
            // is answered at once.
            auto [it, added] = batched.emplace(queued.item.objPath, queued);
            if (batches->take(queued.item)) continue;
            // Only an entry added just now is taken back; one that was there before belongs to an
            // earlier file still held in a batch.
            if (added) batched.erase(it);
        }
        status = move_(conn, queued.item);
        moved(queued, status, conn);
        // With keepGoing() a failed file leaves failed() false, so the status is reset and the
        // loop goes on. Otherwise the negative status ends this job.
        if (status < 0 && !failed()) status = 0;
    }
    // Has to come before the connection is closed, because the batches move their files over it.
    batches.reset();  // moves the files still held
    closeConnection(conn);
}
