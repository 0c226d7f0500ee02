#pragma once

#include <sys/types.h>

// The peak resident memory (VmHWM) of a process of this user.

// Starts a new peak for pid at its present size.
void resetPeakMemory(pid_t pid);
// The peak since the last reset (or the process's start), in MiB; 0 when
// the process cannot be read.
double peakMemoryMiB(pid_t pid);
