#pragma once

#include <QObject>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "services/transfer_queue.h"

// The transfers of the session that run in the background, for the
// windows: the queue with its workers, made at the first job with the
// session's login, and its news brought to the user-interface thread as
// signals.
class TransferList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TransferList() override;

    // The login of the jobs to come (the session's, after each login).
    void setLogin(const SessionLogin& login);
    void setSlots(int slots);

    int newBatch();
    int add(int batch, TransferJob job, long long size);
    void cancel(int id);
    void cancelAll();
    bool retry(int id, bool replace = false);
    void clearFinished();
    std::vector<TransferEntry> snapshot() const;
    bool busy() const;
    bool waitUntilIdle(std::chrono::milliseconds timeout);

Q_SIGNALS:
    // A job was queued, started or ended (on the user-interface thread).
    void changed(const TransferEntry& entry);
    // The last job of batch ended: done of them finished, failed failed,
    // cancelled were cancelled.
    void batchFinished(int batch, int done, int failed, int cancelled);

private:
    TransferQueue& queue();
    void onChanged(const TransferEntry& entry);

    SessionLogin login_;
    int slots_ = 2;
    // Batches whose end was told.
    std::set<int> reported_;
    std::unique_ptr<TransferQueue> queue_;
};
