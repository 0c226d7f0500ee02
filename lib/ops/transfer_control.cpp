#include "ops/transfer_control.h"

#include <atomic>

namespace {

ProgressHook progressHook = nullptr;
std::atomic<bool> cancelRequested{false};

}  // namespace

void setProgressHook(ProgressHook hook) { progressHook = hook; }
ProgressHook getProgressHook() { return progressHook; }

void requestTransferCancel() { cancelRequested.store(true); }
void clearTransferCancel() { cancelRequested.store(false); }
bool transferCancelRequested() { return cancelRequested.load(std::memory_order_relaxed); }
