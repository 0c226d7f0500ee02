/*
 * Stores one process-wide hook atomically; the caller loads it once, so the pointer tested is the
 * pointer called.
 */
#include "ops/unverified_download.h"

#include <atomic>

namespace {

std::atomic<UnverifiedDownloadHook> unverifiedDownloadHook{nullptr};

}  // namespace

void setUnverifiedDownloadHook(UnverifiedDownloadHook hook) { unverifiedDownloadHook = hook; }

void noteUnverifiedDownload(const char* objPath) {
    UnverifiedDownloadHook hook = unverifiedDownloadHook;
    if (hook != nullptr) hook(objPath);
}
