// The queue of transfers that run beside the user's work, on connections of
// their own, against a real server.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "service_grid.h"
#include "services/browse.h"
#include "services/manage.h"
#include "services/transfer.h"
#include "services/transfer_queue.h"

namespace {

using namespace std::chrono_literals;

// What the listener heard, and a gate that holds each job as it starts
// until the test opens it.
class Journal {
public:
    // The lambda captures this, so the journal must stay in place and alive for as long as the
    // queue can call it.
    explicit Journal(TransferQueue& queue) {
        queue.setListener([this](const TransferEntry& e) { heard(e); });
    }
    // Shut the gate before adding jobs, or the first may be past its start already.
    void holdStarts() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void releaseStarts() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // Tests and held jobs wait on the same condition variable with different conditions, so
        // every waiter has to be woken to check its own.
        changed_.notify_all();
    }
    // Waits until n jobs are running at once.
    bool runningTogether(int n) {
        // running_ counts starts and is never lowered. It means "at once" only while the gate is
        // shut and no started job can go on to its end.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return running_ >= n; });
    }
    bool allEnded(int n) {
        std::unique_lock lock(mutex_);
        // ended_ is keyed by job id, so a job that ends again after a retry isn't counted twice.
        // Tests wait for a retry with settles instead.
        return changed_.wait_for(lock, 60s, [&] { return static_cast<int>(ended_.size()) >= n; });
    }
    std::vector<int> starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    TransferState endOf(int id) {
        std::lock_guard lock(mutex_);
        // at() throws for a job that has not ended, so call this after allEnded.
        return ended_.at(id);
    }

private:
    void heard(const TransferEntry& e) {
        // A unique_lock, because the wait below must give up the mutex. Otherwise a second job
        // could not report its start and the test could not open the gate.
        std::unique_lock lock(mutex_);
        if (e.state == TransferState::Running) {
            starts_.push_back(e.id);
            ++running_;
            // Tells runningTogether about this start before the job itself blocks at the gate.
            changed_.notify_all();
            // The limit lets the job go on after 20 seconds if a test never opens the gate.
            changed_.wait_for(lock, 20s, [&] { return !held_; });
            return;
        }
        // Being queued is not an end. The states left after this line count as one, Failed and
        // Cancelled as well as Finished.
        if (e.state == TransferState::Queued) return;
        ended_[e.id] = e.state;
        changed_.notify_all();
    }
    // Guards the fields below, which the queue's listener calls and the test's own thread both
    // use.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int running_ = 0;
    std::vector<int> starts_;
    std::map<int, TransferState> ended_;
};

// Waits until no job of batch is queued or running.
bool settles(const TransferQueue& q, int batch) {
    // Polls for about 30 seconds at most (600 times 50 ms). It asks the queue and not a Journal,
    // so it also works without a listener and after a retry.
    for (int i = 0; i < 600 && !q.batchEnded(batch); ++i) std::this_thread::sleep_for(50ms);
    return q.batchEnded(batch);
}

// Gives each test a collection named after it, so what one test leaves on the shared grid does not
// show up in another's listing.
class TransferQueueTest : public svctest::AliceSuite {
protected:
    void SetUp() override {
        AliceSuite::SetUp();
        coll = testCollection();
        ASSERT_EQ(nimboWinCreateCollection(conn, coll), 0);
    }
    std::unique_ptr<TransferQueue> queue(int slots) {
        return std::make_unique<TransferQueue>(SessionLogin(*conn, svctest::ALICE_PW), slots);
    }
    TransferJob upload(const std::string& local) const {
        return {TransferKind::Upload, local, coll, "demoResc", false};
    }
    // Lists over the session's connection, not a worker's. The set drops order and folds the
    // replicas of an object into one name, so count replicas from the vector instead.
    std::set<std::string> names(const std::string& c) const {
        std::vector<nimboWinDataobj> out;
        EXPECT_EQ(nimboWinGetChildDataobjs(conn, c, out), 0);
        std::set<std::string> n;
        for (const auto& d : out) n.insert(d.name);
        return n;
    }
    std::string coll;
    svctest::LocalDir local;
};

TEST_F(TransferQueueTest, OneSlotRunsTheJobsInTheOrderQueued) {
    auto q = queue(1);
    Journal journal(*q);
    const int batch = q->newBatch();
    std::vector<int> ids;
    // The names are out of alphabetical order on purpose: a queue that sorted them would give
    // other ids in starts().
    for (const char* name : {"c.txt", "a.txt", "b.txt"}) ids.push_back(q->add(batch, upload(local.file(name, 10)), 10));
    ASSERT_TRUE(journal.allEnded(3));
    EXPECT_EQ(journal.starts(), ids);
    EXPECT_TRUE(q->batchEnded(batch));
    EXPECT_FALSE(q->busy());
    EXPECT_EQ(names(coll), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
    for (const TransferEntry& e : q->snapshot()) {
        EXPECT_EQ(e.state, TransferState::Finished);
        EXPECT_EQ(e.moved, 10);
    }
}

TEST_F(TransferQueueTest, TwoSlotsRunTwoJobsAtOnceOnConnectionsOfTheirOwn) {
    auto q = queue(2);
    Journal journal(*q);
    // With the gate open the first small upload could end before the second starts, and nothing
    // would show that two ran together.
    journal.holdStarts();
    const int batch = q->newBatch();
    q->add(batch, upload(local.file("one", 100)), 100);
    q->add(batch, upload(local.file("two", 100)), 100);
    q->add(batch, upload(local.file("three", 100)), 100);
    EXPECT_TRUE(journal.runningTogether(2));
    EXPECT_EQ(journal.starts().size(), 2u) << "a third waits for a free slot";
    // The session's own connection stays free meanwhile.
    EXPECT_EQ(names(coll).size(), 0u);
    // Must come before allEnded: the two held jobs keep both slots, so the third cannot start.
    journal.releaseStarts();
    ASSERT_TRUE(journal.allEnded(3));
    EXPECT_EQ(names(coll), (std::set<std::string>{"one", "two", "three"}));
}

TEST_F(TransferQueueTest, CancelStopsAQueuedOrRunningJobAndRetryRunsItAgain) {
    auto q = queue(1);
    Journal journal(*q);
    // Holds the first job at its start, so the single slot stays taken and the second job is still
    // queued when it is cancelled.
    journal.holdStarts();
    const int batch = q->newBatch();
    const int running = q->add(batch, upload(local.file("running", 1000)), 1000);
    const int waiting = q->add(batch, upload(local.file("waiting", 1000)), 1000);
    ASSERT_TRUE(journal.runningTogether(1));
    q->cancel(waiting);
    q->cancel(running);
    journal.releaseStarts();
    ASSERT_TRUE(journal.allEnded(2));
    EXPECT_EQ(journal.endOf(running), TransferState::Cancelled);
    EXPECT_EQ(journal.endOf(waiting), TransferState::Cancelled);
    // The waiting job went from queued to cancelled without a Running report.
    EXPECT_EQ(journal.starts(), std::vector<int>{running});
    EXPECT_TRUE(names(coll).empty());

    // The retry keeps the job's id. The journal already holds an end for it, so allEnded(2) would
    // return at once; settles asks the queue.
    EXPECT_TRUE(q->retry(waiting));
    ASSERT_TRUE(settles(*q, batch));
    EXPECT_EQ(names(coll), std::set<std::string>{"waiting"});
    EXPECT_FALSE(q->retry(waiting)) << "a finished job is not run again";
    // Takes away cancelled jobs too: "running" is still in the list as Cancelled, and the snapshot
    // is empty afterwards.
    q->clearFinished();
    EXPECT_TRUE(q->snapshot().empty());
}

TEST_F(TransferQueueTest, AFailedJobSaysWhyAndRunsAgainOnRetry) {
    auto q = queue(1);
    Journal journal(*q);
    // Nothing exists at this path until local.file writes it below, so the same job fails first
    // and succeeds on the retry.
    const std::string missing = local.path + "/later";
    const int batch = q->newBatch();
    const int id = q->add(batch, upload(missing), 0);
    ASSERT_TRUE(journal.allEnded(1));
    // A copy, so it keeps the failed state and status whatever the retry does to the job.
    const TransferEntry failed = q->snapshot().at(0);
    EXPECT_EQ(failed.state, TransferState::Failed);
    EXPECT_LT(failed.status, 0);
    q->clearFinished();
    ASSERT_EQ(q->snapshot().size(), 1u) << "a failed job stays to be tried again";
    local.file("later", 5);
    ASSERT_TRUE(q->retry(id));
    ASSERT_TRUE(settles(*q, batch));
    EXPECT_EQ(q->snapshot().at(0).state, TransferState::Finished);
    EXPECT_EQ(names(coll), std::set<std::string>{"later"});
}

TEST_F(TransferQueueTest, EveryKindRunsOnItsOwnConnection) {
    // One slot keeps the order of adding. The download, copy and replicate jobs all read the
    // object that the first job uploads, and with more slots they could start before it is there.
    auto q = queue(1);
    const std::string down = local.path + "/down";
    std::filesystem::create_directories(down);
    const std::string copies = coll + "/copies";
    ASSERT_EQ(nimboWinCreateCollection(conn, copies), 0);
    const int batch = q->newBatch();
    q->add(batch, upload(local.file("obj", 2000, 'q')), 2000);
    q->add(batch, {TransferKind::Download, coll + "/obj", down, "", false}, 2000);
    q->add(batch, {TransferKind::Copy, coll + "/obj", copies, "demoResc", false}, 2000);
    // A replica stays under the object's own path, so the target is empty and only the resource is
    // given. It differs from the demoResc of the upload.
    q->add(batch, {TransferKind::Replicate, coll + "/obj", "", "demoResc2", false}, 2000);
    ASSERT_TRUE(settles(*q, batch));
    for (const TransferEntry& e : q->snapshot()) EXPECT_EQ(e.state, TransferState::Finished) << e.job.source;
    EXPECT_EQ(svctest::readFile(down + "/obj"), std::string(2000, 'q'));
    EXPECT_EQ(names(copies), std::set<std::string>{"obj"});
    std::vector<nimboWinDataobj> replicas;
    ASSERT_EQ(nimboWinGetChildDataobjs(conn, coll, replicas), 0);
    // The listing has one entry per replica: obj on demoResc and obj on demoResc2. The
    // subcollection "copies" is not a data object and adds none.
    EXPECT_EQ(replicas.size(), 2u);
}

// A download without overwrite merges a collection with its folder: the
// files there stay and the job's entry names them once it has finished.
TEST_F(TransferQueueTest, AMergingDownloadNamesTheFilesItLeft) {
    nimboWinCollection tree;
    local.file("tree/a", 5, 'a');
    local.file("tree/b", 6, 'b');
    ASSERT_EQ(nimboWinUploadFolder(conn, "", coll, local.path + "/tree", false, tree), 0);
    svctest::LocalDir down;
    // Other bytes and another length than the uploaded b, so the content read at the end tells
    // which of the two survived.
    down.file("tree/b", 2, 'm');
    auto q = queue(1);
    const int batch = q->newBatch();
    q->add(batch, {TransferKind::Download, coll + "/tree", down.path, "", false}, 0);
    ASSERT_TRUE(settles(*q, batch));
    const std::vector<TransferEntry> entries = q->snapshot();
    ASSERT_EQ(entries.size(), 1u);
    // A file left in place does not make the job fail; it is only listed in kept.
    EXPECT_EQ(entries[0].state, TransferState::Finished);
    ASSERT_EQ(entries[0].kept.size(), 1u);
    EXPECT_EQ(entries[0].kept[0].localPath, down.path + "/tree/b");
    EXPECT_EQ(entries[0].kept[0].objPath, coll + "/tree/b");
    EXPECT_EQ(svctest::readFile(down.path + "/tree/a"), "aaaaa");
    EXPECT_EQ(svctest::readFile(down.path + "/tree/b"), "mm");
}

// A copy runs on the server in one call: its Cancel cuts the connection,
// here while the server sits stopped on the request, and the job after it
// runs on a new one.
TEST_F(TransferQueueTest, ACancelledCopyCutsItsConnectionAndTheNextJobGetsANewOne) {
    nimboWinDataobj out;
    ASSERT_EQ(nimboWinUploadFile(conn, "demoResc", coll, local.file("src", 100), false, out), 0);
    const std::string copies = coll + "/copies";
    ASSERT_EQ(nimboWinCreateCollection(conn, copies), 0);
    // With one slot the three jobs share a worker: "first" leaves it an open connection, the copy
    // loses that one, and "after" needs another.
    auto q = queue(1);
    std::atomic<int> copyId{0};
    std::atomic<bool> stopped{false};
    q->setListener([&](const TransferEntry& e) {
        // The worker holds its connection from the job before.
        if (e.state != TransferState::Running || e.job.kind != TransferKind::Copy) return;
        // SIGSTOP cannot be caught or ignored, so the server process stays frozen until SIGCONT.
        // The flag is set only if the signal was sent.
        stopped = ::kill(grid->pid(), SIGSTOP) == 0;
    });
    const int batch = q->newBatch();
    q->add(batch, upload(local.file("first", 10)), 10);
    copyId = q->add(batch, {TransferKind::Copy, coll + "/src", copies, "demoResc", false}, 100);
    q->add(batch, upload(local.file("after", 10)), 10);
    for (int i = 0; i < 400 && !stopped; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(stopped);
    // Time for the worker to return from the listener and send its request, so that the Cancel
    // meets a call already under way.
    std::this_thread::sleep_for(200ms);
    q->cancel(copyId);
    bool cancelled = false;
    // Looks for up to about 4 seconds (400 times 10 ms) while the server is still stopped, so the
    // cancelled state cannot depend on its answer.
    for (int i = 0; i < 400 && !cancelled; ++i) {
        for (const TransferEntry& e : q->snapshot())
            cancelled = cancelled || (e.id == copyId && e.state == TransferState::Cancelled);
        std::this_thread::sleep_for(10ms);
    }
    ::kill(grid->pid(), SIGCONT);
    // Checked only after SIGCONT, and the wait above has no ASSERT that could return early and
    // leave the shared server frozen.
    EXPECT_TRUE(cancelled) << "the Cancel did not wait for the stopped server";
    ASSERT_TRUE(settles(*q, batch));
    for (const TransferEntry& e : q->snapshot()) {
        if (e.id == copyId) continue;
        EXPECT_EQ(e.state, TransferState::Finished) << transferName(e.job);
    }
    EXPECT_EQ(names(coll), (std::set<std::string>{"src", "first", "after"}));
}

// These helpers work on the job's fields alone, so the paths need not exist.
TEST_F(TransferQueueTest, TheJobsNameAndCollections) {
    const TransferJob up{TransferKind::Upload, "/tmp/x/file.txt", "/z/home/a/c", "r", false};
    const TransferJob get{TransferKind::Download, "/z/home/a/c/obj", "/tmp/into", "", false};
    const TransferJob repl{TransferKind::Replicate, "/z/home/a/c/obj", "", "r", false};
    EXPECT_EQ(transferName(up), "file.txt");
    EXPECT_EQ(transferName(get), "obj");
    EXPECT_EQ(changedCollections(up), std::vector<std::string>{"/z/home/a/c"});
    EXPECT_TRUE(changedCollections(get).empty());
    // A replicate changes the object itself and the listing of its collection, an upload only its
    // target collection, and a download nothing on the server.
    EXPECT_EQ(changedCollections(repl), (std::vector<std::string>{"/z/home/a/c/obj", "/z/home/a/c"}));
    EXPECT_EQ(containingCollection(get), "/z/home/a/c");
    EXPECT_EQ(containingCollection(up), "/z/home/a/c");
}

}  // namespace
