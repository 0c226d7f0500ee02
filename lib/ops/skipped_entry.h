#pragma once

#include <string>

// Entries a walk leaves out on purpose (a symbolic link to a folder, a
// folder met a second time): besides the walk's own log line, each goes to
// the process-wide skipped-entry hook, with which a client tells its user.
using SkippedEntryHook = void (*)(const char* path, const char* why);
void setSkippedEntryHook(SkippedEntryHook hook);

// Calls the hook, when one is set, with the entry's path and the reason.
void noteSkippedEntry(const std::string& path, const char* why);

inline constexpr const char* SKIPPED_LINK_TO_DIRECTORY = "symbolic link to a folder, not followed";
inline constexpr const char* SKIPPED_WALKED_ALREADY = "reached a second time, walked once already";
