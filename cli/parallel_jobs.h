#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "folder_spread.h"
#include "services/item_batches.h"
#include "services/transfer_items.h"
#include "session.h"

class SummedProgress;

// Transfer jobs of the command-line client: N jobs, each on its own
// connection and login, move the files that one walk hands out, in about the
// order it hands them out, spread over folders (folder_spread.h). The first
// failure stops the handing out; jobs finish
// the file they are on, and that failure is what finish() reports. The jobs
// connect only once a second file is handed out: a single file is moved by
// finish() on the session's own connection.
class ParallelJobs {
public:
    using Move = std::function<int(ClientConn* conn, const TransferItem& item)>;
    // The batches of a job's connection (PutBatches, GetBatches): the files
    // they take are moved in batches, and their statuses come through the
    // given Done.
    using MakeBatches = std::function<std::unique_ptr<ItemBatches>(ClientConn* conn, ItemBatches::Done done)>;

    // Each job logs in as session's user; a connection or login that fails
    // is the first failure.
    ParallelJobs(Session& session, int jobs, Move move);
    ~ParallelJobs();
    ParallelJobs(const ParallelJobs&) = delete;
    ParallelJobs& operator=(const ParallelJobs&) = delete;

    // Queues a file; its failure is reported with errorPrefix. False once a
    // failure has stopped the work (the file is not queued then).
    bool hand(const TransferItem& item, const std::string& errorPrefix);
    // From now on each job moves the files its batches take in batches;
    // called before the first hand().
    void batchWith(MakeBatches make);
    // A failure outside the jobs (for example of the walk) stops the work.
    // serverLines: the server's messages of the failure (serverMessagesOf).
    void fail(const std::string& errorPrefix, int status, const std::string& serverLines = "");
    // From now on a failed file, or one noted with note(), does not stop the
    // work: finish() reports each such failure (failures with the same
    // prefix and status once) and then gives EXIT_FAILED.
    // A job that cannot connect or log in still stops it.
    void keepGoing();
    // A failure of one item: stops the work, unless keepGoing() was called.
    void note(const std::string& errorPrefix, int status, const std::string& serverLines = "");
    bool failed();
    // Waits for the jobs; reports the first failure and returns the exit
    // status.
    int finish();

private:
    struct Queued {
        TransferItem item;
        std::string errorPrefix;
    };
    void startJobs();
    void run(const std::string& host, int port, const std::string& user, const std::string& zone,
             const std::string& password);
    // The next file for a job, whose folder (that of its last file, or
    // empty) it leaves for the new one's.
    bool next(Queued& out, std::string& folder);
    void moveAlone(const Queued& queued);
    void moved(const Queued& queued, int status, ClientConn* conn);

    Session& session_;
    int jobs_;
    Move move_;
    MakeBatches makeBatches_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Queued> queue_;  // before the jobs start: the first file
    FolderSpread spread_;
    bool closed_ = false;
    bool failed_ = false;
    bool keepGoing_ = false;
    struct Failure {
        std::string prefix;
        int status;
        std::string serverLines;
    };
    std::vector<Failure> itemFailures_;  // with keepGoing_
    Failure failure_{"", 0, ""};
    size_t queueLimit_ = 0;
    std::unique_ptr<SummedProgress> progress_;
    std::vector<std::thread> threads_;
};
