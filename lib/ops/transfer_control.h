#pragma once

#include <atomic>

#include "core/conn.h"

// What every transfer road shares: the block size, the progress hook and
// the cancel request of the process.

inline constexpr int TRANS_BLOCK_SIZE = 4194304;
inline constexpr int PROGRESS_BLOCKS = 8;  // the hook is called every eighth block

// The process-wide progress hook. When set, the transfers fill the
// connection's progressState and call it; when empty nothing is computed.
using ProgressHook = void (*)(ProgressState* progressState);
void setProgressHook(ProgressHook hook);
ProgressHook getProgressHook();

// Cancelling the transfers of the process: once requested, a running block
// or portal transfer stops at its next block boundary and a transfer that
// has not started yet does not start; both fail with USER_TRANSFER_CANCELLED
// and leave the server's object and the local file as they were. Off until
// requested; the request holds until cleared.
void requestTransferCancel();
void clearTransferCancel();
bool transferCancelRequested();

// A thread of its own transfers (one of several that run side by side):
// while this lives on a thread, the transfers it runs call hook (which may be
// null) instead of the process's hook, and stop on cancel instead of the
// process's request, which they then ignore.
class ThreadTransferControl {
public:
    ThreadTransferControl(ProgressHook hook, const std::atomic<bool>& cancel);
    ~ThreadTransferControl();
    ThreadTransferControl(const ThreadTransferControl&) = delete;
    ThreadTransferControl& operator=(const ThreadTransferControl&) = delete;

private:
    ProgressHook savedHook_;
    const std::atomic<bool>* savedCancel_;
};
