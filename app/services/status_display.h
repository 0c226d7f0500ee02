#pragma once

#include <string>

// Where the services show status text and progress: the explorer's main
// frame, or the command-line client's terminal line. With nothing attached
// the services run silently.
class StatusDisplay {
public:
    virtual ~StatusDisplay() = default;
    virtual void ShowStatus(const std::string& text) = 0;
    virtual void StepProgress() = 0;
    virtual void SetProgressFraction(double fraction) = 0;
    virtual void CompleteProgress() = 0;
    // A transfer that can be cancelled (nimboWinCancelTransfers) starts or
    // ends.
    virtual void TransferRunning(bool running) {}
};

// The display is borrowed: the caller keeps it alive while attached and
// detaches it (null) before destroying it.
void nimboWinSetStatusDisplay(StatusDisplay* display);
StatusDisplay* nimboWinGetStatusDisplay();
