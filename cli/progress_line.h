#pragma once

#include <string>

// Figures of the transfers under way.
struct ProgressFigures {
    long long filesTotal = 0;
    long long filesDone = 0;  // finished files
    long long bytesTotal = 0;
    long long bytesDone = 0;  // bytes of the finished files
    std::string currentFile;
    long long currentSize = 0;
    long long currentDone = 0;     // bytes of the current file moved so far
    bool currentFinished = false;  // the file is among the finished ones already
};

// The share of the work done, 0 to 1: by bytes when the total is known,
// else by files.
double progressFraction(const ProgressFigures& figures);

// One progress line of at most columns - 1 characters (so the terminal never
// wraps it): a bar filled in proportion to the work done, the percentage,
// bytes done of the total, files done of the total, and the current file
// with its own share; a long file name loses its beginning.
std::string progressLine(const ProgressFigures& figures, size_t columns);
