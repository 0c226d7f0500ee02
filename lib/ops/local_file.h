#pragma once

#include <string>

#include "ops/paths.h"

// Local files written by downloads. A download goes to a new file beside its
// target, created with mode 0640 or the one asked for (less the process's umask) under a hidden
// temporary name, and is renamed onto the target only once it is complete;
// on failure the temporary file is removed and a previous file of the target
// name stays as it was. The target "-" is the standard output. The temporary
// file is removed on an interrupt too (download_cleanup.h).
struct LocalDownload {
    int fd = -1;
    bool toStdout = false;
    std::string target;
    std::string tempPath;
    int cleanupSlot = -1;  // of download_cleanup.h
};

// 0 or USER_FILE_DOES_NOT_EXIST minus errno (logged as "cannot open file").
int openLocalDownload(const char* target, LocalDownload* download, int fileMode = LOCAL_FILE_MODE);
// Closes and renames onto the target: 0 or UNIX_FILE_RENAME_ERR minus errno.
int commitLocalDownload(LocalDownload* download);
// Closes and removes the temporary file. Safe to call more than once.
void abortLocalDownload(LocalDownload* download);

// Writes all bytes; returns the count written (short on failure, errno set).
long long writeFully(int fd, const void* buf, long long len);
// Reads until len bytes or end of file; returns the count (-1 on error).
long long readFully(int fd, void* buf, long long len);

// True when something exists at the path.
bool localPathExists(const char* path);
