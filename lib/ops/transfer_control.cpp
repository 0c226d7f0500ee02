/*
 * Holds the progress hook and cancel flag that transfers consult, process-wide with a per-thread
 * override. ThreadTransferControl installs the override and its destructor restores the previous
 * pair, so nested controls must end in reverse order.
 */
#include "ops/transfer_control.h"

namespace {

ProgressHook progressHook = nullptr;
std::atomic<bool> cancelRequested{false};

// The control of this thread's transfers while a ThreadTransferControl
// lives on it.
thread_local ProgressHook threadHook = nullptr;
thread_local const std::atomic<bool>* threadCancel = nullptr;

}  // namespace

void setProgressHook(ProgressHook hook) { progressHook = hook; }
// Tests threadCancel, not threadHook: a thread control with a null hook yields null instead of the
// process's hook.
ProgressHook getProgressHook() { return threadCancel ? threadHook : progressHook; }

void requestTransferCancel() { cancelRequested.store(true); }
void clearTransferCancel() { cancelRequested.store(false); }
bool transferCancelRequested() {
    const std::atomic<bool>& flag = threadCancel ? *threadCancel : cancelRequested;
    return flag.load(std::memory_order_relaxed);
}

ThreadTransferControl::ThreadTransferControl(ProgressHook hook, const std::atomic<bool>& cancel)
    : savedHook_(threadHook), savedCancel_(threadCancel) {
    threadHook = hook;
    threadCancel = &cancel;
}

ThreadTransferControl::~ThreadTransferControl() {
    threadHook = savedHook_;
    threadCancel = savedCancel_;
}
