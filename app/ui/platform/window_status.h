#pragma once

#include <QString>

#include "services/status_display.h"

// What the main window shows of the work under way: besides what the
// services drive, the status text as the user reads it, the counts pane and
// the progress bar's showing. The views, commands and dialogs report here,
// never to the frame itself.
class WindowStatus : public StatusDisplay {
public:
    using StatusDisplay::ShowStatus;
    virtual void ShowStatus(const QString& text) = 0;
    virtual void ClearStatus() = 0;
    virtual QString statusText() const = 0;
    virtual void ShowCounts(const QString& text) = 0;
    virtual void StartProgress() = 0;
    virtual void StopProgress() = 0;  // NOLINT(bugprone-virtual-near-miss): hides the bar; StepProgress moves it
};
