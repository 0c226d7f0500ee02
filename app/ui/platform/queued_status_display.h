#pragma once

#include <QObject>
#include <QPointer>

#include "services/status_display.h"

// Hands the services' status and progress calls, made on the server-call
// worker, to a display on the user-interface thread, in the order made.
class QueuedStatusDisplay : public StatusDisplay {
public:
    // context: a QObject of the user-interface thread that lives as long as
    // the target.
    QueuedStatusDisplay(StatusDisplay* target, QObject* context) : target_(target), context_(context) {}

    void ShowStatus(const std::string& text) override;
    void StepProgress() override;
    void SetProgressFraction(double fraction) override;
    void CompleteProgress() override;
    void TransferRunning(bool running) override;

private:
    template <class F>
    void deliver(F&& call);

    StatusDisplay* target_;
    QPointer<QObject> context_;
};
