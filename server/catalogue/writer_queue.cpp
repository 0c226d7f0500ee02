/*
 * Lets the writers of one file take turns: calls for the same path share a queue, enter blocks on
 * a condition variable of the caller's own, and each successful enter must be followed by a leave.
 */
#include "server/catalogue/writer_queue.h"

#include <map>

std::shared_ptr<WriterQueue> WriterQueue::of(const std::string& path) {
    static std::mutex mutex;
    // Weak entries let a queue go with its last user; the next call for that path makes a new one.
    static std::map<std::string, std::weak_ptr<WriterQueue>> queues;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<WriterQueue> queue = queues[path].lock();
    if (!queue) {
        queue = std::make_shared<WriterQueue>();
        queues[path] = queue;
    }
    return queue;
}

bool WriterQueue::enter(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    Waiter me;
    line_.push_back(&me);
    const bool mine = me.turn.wait_until(lock, deadline, [&] { return !held_ && line_.front() == &me; });
    line_.remove(&me);
    if (mine) held_ = true;
    return mine;
}

void WriterQueue::leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    if (!line_.empty()) line_.front()->turn.notify_one();
}

std::size_t WriterQueue::inLine() {
    std::lock_guard<std::mutex> lock(mutex_);
    return line_.size() + (held_ ? 1 : 0);
}
