#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "progress_line.h"

class ScopedProgressHook;
class TerminalProgress;
struct ProgressState;

// One progress bar for transfer jobs that run on several threads: the
// files and bytes of every job summed, the bytes of the files under way
// included as the library reports them, drawn on standard error when it is
// a terminal (otherwise nothing is drawn). Safe to call from any thread.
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
    // The library's progress of one job's connection (its current file).
    void moved(const ProgressState& state);

private:
    struct UnderWay {
        std::string name;
        long long size = 0;
        long long done = 0;
    };
    void draw(const ProgressFigures& current, bool always);

    std::mutex mutex_;
    std::unique_ptr<TerminalProgress> display_;
    std::unique_ptr<ScopedProgressHook> hook_;
    long long filesTotal_ = 0, filesDone_ = 0;
    long long bytesTotal_ = 0, bytesDone_ = 0;
    std::map<const ProgressState*, UnderWay> underWay_;  // by job connection
    std::chrono::steady_clock::time_point lastDrawn_{};
};
