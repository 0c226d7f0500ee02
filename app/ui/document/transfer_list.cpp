/*
 * Keeps a background transfer queue behind an object of the user-interface thread. Asking for a
 * batch number or adding a job makes the queue; until then the other calls only store settings, do
 * nothing or give an empty answer. The queue's listener copies each reported entry into a queued
 * call, so onChanged runs later on this object's thread and sends the signals from there.
 */
#include "document/transfer_list.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <utility>

TransferList::~TransferList() {
    // The workers stop before the object they report to goes.
    queue_.reset();
}

void TransferList::setLogin(const SessionLogin& login) {
    if (queue_) queue_->setLogin(login);
    login_ = login;
}

void TransferList::setSlots(int slots) {
    slots_ = slots;
    if (queue_) queue_->setSlots(slots);
}

TransferQueue& TransferList::queue() {
    if (!queue_) {
        // Takes the login and slots stored by setters that ran before there was a queue.
        queue_ = std::make_unique<TransferQueue>(login_, slots_);
        // News from a worker thread comes to this object's thread in order.
        queue_->setListener([this](const TransferEntry& entry) {
            QMetaObject::invokeMethod(
                this, [this, entry] { onChanged(entry); }, Qt::QueuedConnection);
        });
    }
    return *queue_;
}

void TransferList::onChanged(const TransferEntry& entry) {
    Q_EMIT changed(entry);
    const bool ended = entry.state != TransferState::Queued && entry.state != TransferState::Running;
    // The insert stands last, so a batch is marked only once it has ended. When two jobs end
    // before either report is handled, the first report passes and the second finds the batch
    // marked, which gives one batchFinished.
    if (!ended || !queue_ || !queue_->batchEnded(entry.batch) || !reported_.insert(entry.batch).second) return;
    int done = 0;
    int failed = 0;
    int cancelled = 0;
    for (const TransferEntry& e : queue_->snapshot()) {
        if (e.batch != entry.batch) continue;
        done += e.state == TransferState::Finished;
        failed += e.state == TransferState::Failed;
        cancelled += e.state == TransferState::Cancelled;
    }
    Q_EMIT batchFinished(entry.batch, done, failed, cancelled);
}

int TransferList::newBatch() { return queue().newBatch(); }
int TransferList::add(int batch, TransferJob job, long long size) { return queue().add(batch, std::move(job), size); }
void TransferList::cancel(int id) {
    if (queue_) queue_->cancel(id);
}
void TransferList::cancelAll() {
    if (queue_) queue_->cancelAll();
}
bool TransferList::retry(int id, bool replace) {
    if (!queue_) return false;
    // A batch ends again after a retry of one of its jobs.
    for (const TransferEntry& e : queue_->snapshot())
        if (e.id == id) reported_.erase(e.batch);
    return queue_->retry(id, replace);
}
void TransferList::clearFinished() {
    if (queue_) queue_->clearFinished();
}
std::vector<TransferEntry> TransferList::snapshot() const {
    return queue_ ? queue_->snapshot() : std::vector<TransferEntry>{};
}
bool TransferList::busy() const { return queue_ && queue_->busy(); }
bool TransferList::waitUntilIdle(std::chrono::milliseconds timeout) {
    // Without a queue there is nothing to wait for, which counts as idle.
    return !queue_ || queue_->waitUntilIdle(timeout);
}
