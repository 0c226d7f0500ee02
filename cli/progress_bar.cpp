/*
 * Draws the progress line on standard error and keeps other messages off it. The progress hook
 * passes its state to drawProgressState(), which hands the figures to the one active display;
 * messages and log lines first go through endProgressLine(). Where both mutexes are held,
 * activeMutex is taken before the display's own, and new code has to keep that order.
 */
#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/conn.h"
#include "core/log.h"
#include "services/transfer.h"
#include "terminal_text.h"

namespace {

constexpr size_t DEFAULT_COLUMNS = 80;

std::mutex activeMutex;
TerminalProgress* activeDisplay = nullptr;

size_t terminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return DEFAULT_COLUMNS;
}

ProgressFigures figuresOf(const ProgressState& state) {
    ProgressFigures f;
    f.filesTotal = state.filesTotal;
    f.filesDone = state.filesDone;
    f.bytesTotal = state.bytesTotal;
    f.bytesDone = state.bytesDone;
    // The length is bounded by the array, so a name that fills it without a terminating zero is
    // not read past its end.
    f.currentFile.assign(state.currentFile, strnlen(state.currentFile, sizeof state.currentFile));
    f.currentSize = state.currentSize;
    f.currentDone = state.currentDone;
    return f;
}

void drawProgressState(ProgressState* state) {
    std::lock_guard<std::mutex> lock(activeMutex);
    if (activeDisplay != nullptr && state != nullptr) activeDisplay->show(figuresOf(*state));
}

}  // namespace

TerminalProgress::TerminalProgress() {
    std::lock_guard<std::mutex> lock(activeMutex);
    activeDisplay = this;
}

TerminalProgress::~TerminalProgress() {
    {
        std::lock_guard<std::mutex> lock(activeMutex);
        // A newer display may have taken over; its pointer is left alone.
        if (activeDisplay == this) activeDisplay = nullptr;
    }
    EndLine();
}

void TerminalProgress::EndLine() {
    std::lock_guard<std::mutex> lock(mutex_);
    // With no line drawn nothing is written, so repeated calls add no blank lines.
    if (!drawn_) return;
    std::fputc('\n', stderr);
    drawn_ = false;
}

void endProgressLine() {
    std::lock_guard<std::mutex> lock(activeMutex);
    if (activeDisplay != nullptr) activeDisplay->EndLine();
}

void printSkippedEntry(const char* path, const char* why) {
    endProgressLine();
    // Control characters in a name would act on a terminal, so they are escaped there; a file or
    // pipe gets the path unchanged.
    const std::string shown = isatty(STDERR_FILENO) == 1 ? escapedControls(path) : std::string(path);
    std::fprintf(stderr, "nimbo: skipped %s (%s)\n", shown.c_str(), why);
}

void printUnverified(const char* objPath) {
    endProgressLine();
    const std::string shown = isatty(STDERR_FILENO) == 1 ? escapedControls(objPath) : std::string(objPath);
    std::fprintf(stderr, "nimbo: %s has no registered checksum, not verified\n", shown.c_str());
}

// "\033[K" clears what a longer line drawn before left behind.
void TerminalProgress::show(const ProgressFigures& figures) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stderr, "\r%s\033[K", progressLine(figures, terminalColumns()).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

TransferProgress::TransferProgress() {
    // Both pointers stay null here, which is how the destructor knows that no hook was set.
    if (!isatty(STDERR_FILENO)) return;
    display_ = std::make_unique<TerminalProgress>();
    setLogLineHook(endProgressLine);
    hook_ = std::make_unique<ScopedProgressHook>(drawProgressState);
}

TransferProgress::~TransferProgress() {
    if (display_ == nullptr) return;
    // Drawing stops first, then the log hook is removed; display_ is destroyed after this body and
    // ends the line.
    hook_.reset();
    setLogLineHook(nullptr);
}
