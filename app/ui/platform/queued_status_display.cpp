/*
 * Turns each status call into a small closure and passes it to deliver, which runs it at once on
 * the context's thread and otherwise queues it there. Closures capture their arguments by value,
 * because a queued one runs after the caller has returned.
 */
#include "platform/queued_status_display.h"

#include <QThread>

template <class F>
void QueuedStatusDisplay::deliver(F&& call) {
    // Once the context is destroyed, calls are dropped, so the target is not used after that.
    if (!context_) return;
    if (QThread::currentThread() == context_->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(context_.data(), std::forward<F>(call), Qt::QueuedConnection);
}

void QueuedStatusDisplay::ShowStatus(const std::string& text) {
    deliver([target = target_, text] { target->ShowStatus(text); });
}

void QueuedStatusDisplay::StepProgress() {
    deliver([target = target_] { target->StepProgress(); });
}

void QueuedStatusDisplay::SetProgressFraction(double fraction) {
    deliver([target = target_, fraction] { target->SetProgressFraction(fraction); });
}

void QueuedStatusDisplay::TransferRunning(bool running) {
    deliver([target = target_, running] { target->TransferRunning(running); });
}

void QueuedStatusDisplay::CompleteProgress() {
    deliver([target = target_] { target->CompleteProgress(); });
}
