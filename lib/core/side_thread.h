#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Runs one job at a time on a second thread, so that the caller can go on
// meanwhile: a transfer writes one block to the local file while the next
// arrives, a checksum reads the next piece of the file while it hashes this
// one. Whatever the job touches must stay unchanged until finish(). When no
// thread can be had, jobs run at once on the caller's thread.
class SideThread {
public:
    SideThread();
    ~SideThread();
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    // Starts job after the previous one has finished.
    void start(std::function<long long()> job);
    // Waits for the job started last: its result, with errno as the job left
    // it; 0 when none was started.
    long long finish();

private:
    void run();

    std::function<long long()> job_;
    bool started_ = false;  // a job was started and its result not yet taken
    bool busy_ = false;
    bool stopping_ = false;
    long long result_ = 0;
    int error_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread worker_;
};
