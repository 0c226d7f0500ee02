#pragma once

#include <atomic>
#include <cstddef>

// The bytes that the requests in flight of all sessions may hold together:
// a session takes what a request's parts need before it reads them and gives
// it back once the request is done. Shared by every session.
class RecordBudget {
public:
    explicit RecordBudget(std::size_t total) : total_(total) {}
    RecordBudget(const RecordBudget&) = delete;
    RecordBudget& operator=(const RecordBudget&) = delete;

    // Takes bytes unless that would pass the total; false (nothing taken)
    // then.
    bool take(std::size_t bytes);
    void give(std::size_t bytes);

private:
    const std::size_t total_;
    std::atomic<std::size_t> used_{0};
};
