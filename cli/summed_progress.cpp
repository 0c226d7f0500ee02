#include "summed_progress.h"

#include <unistd.h>

#include <cstring>

#include "core/conn.h"
#include "core/log.h"
#include "progress_bar.h"
#include "services/transfer.h"

namespace {

// Redrawing for every one of many small files would cost more than the files.
constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};

// The bar whose line a log line ends first, and whose jobs the library's
// progress hook reports; both come from any job.
std::mutex activeMutex;
SummedProgress* active = nullptr;

void endActiveLine() { endProgressLine(); }

void reportMoved(ProgressState* state) {
    std::lock_guard<std::mutex> lock(activeMutex);
    if (active != nullptr && state != nullptr) active->moved(*state);
}

}  // namespace

SummedProgress::SummedProgress() {
    if (!isatty(STDERR_FILENO)) return;
    display_ = std::make_unique<TerminalProgress>();
    std::lock_guard<std::mutex> lock(activeMutex);
    active = this;
    setLogLineHook(endActiveLine);
    hook_ = std::make_unique<ScopedProgressHook>(reportMoved);
}

SummedProgress::~SummedProgress() {
    if (display_ == nullptr) return;
    std::lock_guard<std::mutex> lock(activeMutex);
    hook_.reset();
    setLogLineHook(nullptr);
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
    for (auto it = underWay_.begin(); it != underWay_.end();) {
        if (it->second.name == name)
            it = underWay_.erase(it);
        else
            ++it;
    }
    ProgressFigures current;
    current.currentFile = name;
    current.currentSize = size;
    current.currentFinished = true;
    draw(current, filesDone_ >= filesTotal_);
}

void SummedProgress::moved(const ProgressState& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    UnderWay& file = underWay_[&state];
    file.name.assign(state.currentFile, strnlen(state.currentFile, sizeof state.currentFile));
    file.size = state.currentSize;
    file.done = state.currentDone;
    ProgressFigures current;
    current.currentFile = file.name;
    current.currentSize = file.size;
    current.currentDone = file.done;
    draw(current, false);
}

// current names the file to show; the sums come from every job.
void SummedProgress::draw(const ProgressFigures& current, bool always) {
    if (display_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (!always && now - lastDrawn_ < REDRAW_INTERVAL) return;
    lastDrawn_ = now;
    ProgressFigures figures = current;
    figures.filesTotal = filesTotal_;
    figures.filesDone = filesDone_;
    figures.bytesTotal = bytesTotal_;
    figures.bytesDone = bytesDone_;
    // The bytes under way count towards the bar; the current file's own
    // share is shown beside its name.
    long long underWayBytes = 0;
    for (const auto& [state, file] : underWay_) underWayBytes += file.done;
    figures.bytesDone += underWayBytes - figures.currentDone;
    display_->show(figures);
}
