#include "summed_progress.h"

#include <unistd.h>

#include "core/log.h"
#include "progress_bar.h"

namespace {

// Redrawing for every one of many small files would cost more than the files.
constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};

// The bar whose line a log line ends first; log lines come from any job.
std::mutex activeMutex;
TerminalProgress* active = nullptr;

void endActiveLine() {
    std::lock_guard<std::mutex> lock(activeMutex);
    if (active != nullptr) active->EndLine();
}

}  // namespace

SummedProgress::SummedProgress() {
    if (!isatty(STDERR_FILENO)) return;
    display_ = std::make_unique<TerminalProgress>();
    std::lock_guard<std::mutex> lock(activeMutex);
    active = display_.get();
    setLogLineHook(endActiveLine);
}

SummedProgress::~SummedProgress() {
    if (display_ == nullptr) return;
    setLogLineHook(nullptr);
    std::lock_guard<std::mutex> lock(activeMutex);
    active = nullptr;
}

void SummedProgress::added(long long size) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++filesTotal_;
    if (size > 0) bytesTotal_ += size;
}

void SummedProgress::done(const std::string& name, long long size) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++filesDone_;
    if (size > 0) bytesDone_ += size;
    draw(name, size);
}

void SummedProgress::draw(const std::string& name, long long size) {
    if (display_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (filesDone_ < filesTotal_ && now - lastDrawn_ < REDRAW_INTERVAL) return;
    lastDrawn_ = now;
    std::lock_guard<std::mutex> lock(activeMutex);
    ProgressFigures figures;
    figures.filesTotal = filesTotal_;
    figures.filesDone = filesDone_;
    figures.bytesTotal = bytesTotal_;
    figures.bytesDone = bytesDone_;
    figures.currentFile = name;
    figures.currentSize = size;
    figures.currentFinished = true;
    display_->show(figures);
}
