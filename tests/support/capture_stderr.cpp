/*
 * Points descriptor 2 at a temporary file while a callback runs, then restores it and returns the
 * text.
 */
#include "support/capture_stderr.h"

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

std::string captureStderr(const std::function<void()>& fn) {
    // Keeps text buffered earlier out of the capture.
    fflush(stderr);
    FILE* tmp = tmpfile();
    EXPECT_NE(tmp, nullptr);
    int saved = dup(2);
    dup2(fileno(tmp), 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), tmp)) > 0) out.append(buf, n);
    fclose(tmp);
    return out;
}
