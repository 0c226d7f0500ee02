#pragma once

#include <memory>
#include <string>

#include "services/status_display.h"
#include "services/transfer.h"

// The status display of the command-line client: one line on standard
// error, redrawn in place, with a bar and the status text.
class TerminalProgress : public StatusDisplay {
public:
    ~TerminalProgress() override;
    void ShowStatus(const std::string& text) override;
    void StepProgress() override;
    void SetProgressFraction(double fraction) override;
    void CompleteProgress() override;
    // Ends the drawn line so that other text starts on a line of its own.
    void EndLine();

private:
    void draw();

    std::string text_;
    double fraction_ = 0;
    bool drawn_ = false;
};

// Ends the progress line of the transfer under way, if one is drawn; called
// before a message goes to standard error.
void endProgressLine();

// Attaches a TerminalProgress and the transfer progress hook for the life
// of the object when standard error is a terminal; otherwise does nothing.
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
