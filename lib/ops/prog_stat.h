#pragma once

#include "core/conn.h"

struct koltPathInp;

// Progress bookkeeping of the utilities. Nothing here does anything while the
// process-wide progress hook (transfer.h) is empty.

// Adds the number and total size of the data objects below a collection
// (special sub-collections included) to filesTotal and bytesTotal.
int getCollSizeForProgStat(ClientConn* conn, const char* srcColl, ProgressState* progressState);
// The same for the regular files below a local directory; links to
// directories are not followed and no directory is counted twice.
int getDirSizeForProgStat(const char* srcDir, ProgressState* progressState);

// With the hook set: clears the progress record and counts every source of
// the call (a file or data object by its size, a directory or collection by
// its whole tree).
int initProgressForSources(ClientConn* conn, koltPathInp* pathInp);

// With the hook set: a file starts (phase 0, the hook is called).
void progressFileStart(ClientConn* conn, const char* srcPath, nimboLong size);
// With the hook set: a file is done (filesDone + 1, bytesDone + size when
// known; the hook is not called).
void progressFileEnd(ClientConn* conn, nimboLong size);
