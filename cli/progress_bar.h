#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "progress_line.h"

class ScopedProgressHook;

// The progress display of the command-line client: one line on standard
// error, redrawn in place (see progressLine), never wider than the terminal.
// The newest one is the one endProgressLine ends. Safe to use from any
// thread.
class TerminalProgress {
public:
    TerminalProgress();
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;
    void show(const ProgressFigures& figures);
    // Ends the drawn line so that other text starts on a line of its own.
    void EndLine();

private:
    std::mutex mutex_;
    bool drawn_ = false;
};

// Ends the progress line of the transfer under way, if one is drawn; called
// before a message goes to standard error.
void endProgressLine();

// Prints "nimbo: skipped PATH (WHY)" on standard error, on a line of its own.
void printSkippedEntry(const char* path, const char* why);

// Prints "nimbo: OBJPATH has no registered checksum, not verified" on
// standard error, on a line of its own.
void printUnverified(const char* objPath);

// Draws the transfers of the session's connection from the library's
// progress hook for the life of the object, when standard error is a
// terminal; otherwise does nothing.
class TransferProgress {
public:
    TransferProgress();
    ~TransferProgress();
    TransferProgress(const TransferProgress&) = delete;
    TransferProgress& operator=(const TransferProgress&) = delete;

private:
    std::unique_ptr<TerminalProgress> display_;
    std::unique_ptr<ScopedProgressHook> hook_;
};
