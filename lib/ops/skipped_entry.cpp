/*
 * Keeps one process-wide hook in an atomic pointer and passes skipped entries to it.
 */
#include "ops/skipped_entry.h"

#include <atomic>

namespace {

std::atomic<SkippedEntryHook> skippedEntryHook{nullptr};

}  // namespace

void setSkippedEntryHook(SkippedEntryHook hook) { skippedEntryHook = hook; }

void noteSkippedEntry(const std::string& path, const char* why) {
    // Loaded once, so a hook cleared between test and call cannot lead to a null call.
    SkippedEntryHook hook = skippedEntryHook;
    if (hook != nullptr) hook(path.c_str(), why);
}
