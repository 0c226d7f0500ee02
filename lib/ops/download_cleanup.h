#pragma once

#include <string>

// Temporary files of downloads under way (".nimbo-download-XXXXXXXX" beside
// their target) never outlive the process: an interrupt, a terminate or a
// hang-up signal removes them before the process ends as the signal says,
// and the first download into a folder removes the stale ones an earlier
// process left behind (killed outright): files of that name pattern owned by
// this user and older than a day.

// Installs the removal on SIGINT, SIGTERM and SIGHUP (a signal that is
// ignored stays ignored). The handlers put back the previous ones and raise
// the signal again once the files are gone.
void removeDownloadsOnSignals();

// The temporary file of a download under way; a slot number to give back
// with forgetTemporaryDownload, or -1 when every slot is taken.
int rememberTemporaryDownload(const std::string& tempPath);
void forgetTemporaryDownload(int slot);

// The name pattern of the temporary files.
inline constexpr const char* TEMP_DOWNLOAD_PREFIX = ".nimbo-download-";
inline constexpr size_t TEMP_DOWNLOAD_TAG_CHARS = 8;
// Once per folder and process: removes our stale temporary files there.
void removeStaleDownloads(const std::string& folder);
