#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

// The writers of one catalogue file in this process, in line: each waits for
// its turn here, woken the moment the writer before it is done, instead of
// retrying SQLite's lock with growing sleeps. Turns go in the order asked.
class WriterQueue {
public:
    using Clock = std::chrono::steady_clock;

    // The queue of the catalogue file at path (an absolute path), shared by
    // every connection of the process that opens it.
    static std::shared_ptr<WriterQueue> of(const std::string& path);

    // Waits for this caller's turn; false when it had not come by deadline
    // (the caller is then out of the line).
    bool enter(Clock::time_point deadline);
    // Ends the turn of the caller that holds it and wakes the next in line.
    void leave();
    // The callers in line, the one whose turn it is included.
    std::size_t inLine();

private:
    struct Waiter {
        std::condition_variable turn;
    };
    std::mutex mutex_;
    bool held_ = false;        // a caller has the turn
    std::list<Waiter*> line_;  // those waiting for it, first come first
};
