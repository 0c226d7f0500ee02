#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

class TerminalProgress;

// One progress bar for transfer jobs that run on several threads: the
// files and bytes of every job summed, drawn on standard error when it is a
// terminal (otherwise nothing is drawn). Safe to call from any thread.
class SummedProgress {
public:
    SummedProgress();
    ~SummedProgress();
    SummedProgress(const SummedProgress&) = delete;
    SummedProgress& operator=(const SummedProgress&) = delete;

    // A file was handed out to the jobs.
    void added(long long size);
    // A job finished a file.
    void done(const std::string& name, long long size);

private:
    void draw(const std::string& name, long long size);

    std::mutex mutex_;
    std::unique_ptr<TerminalProgress> display_;
    long long filesTotal_ = 0, filesDone_ = 0;
    long long bytesTotal_ = 0, bytesDone_ = 0;
    std::chrono::steady_clock::time_point lastDrawn_{};
};
