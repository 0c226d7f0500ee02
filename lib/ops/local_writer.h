#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// Writes the pieces of a download to the local file on a second thread, one
// piece at a time, so that the caller can receive the next piece meanwhile.
// The caller hands a piece over with start() and keeps its bytes unchanged
// until finish() has returned.
class LocalWriter {
public:
    explicit LocalWriter(int fd);
    ~LocalWriter();
    LocalWriter(const LocalWriter&) = delete;
    LocalWriter& operator=(const LocalWriter&) = delete;

    // Starts writing len bytes at the file's current offset.
    void start(const char* data, long long len);
    // Waits for the piece started last: the count written (short on failure,
    // with errno as the write left it), or 0 when none was started.
    long long finish();

private:
    void run();

    int fd_;
    const char* data_ = nullptr;
    long long len_ = 0;
    long long wrote_ = 0;
    int error_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread worker_;
};
