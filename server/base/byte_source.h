#pragma once

#include <unistd.h>

#include <sys/types.h>
#include <cerrno>
#include <cstddef>

#include "core/error_codes.h"

// Where the bytes of a copy come from: a vault file of this host, or a
// replica read from the server of another host.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to len bytes into buf: the count, 0 at the end, or a negative status.
    virtual long read(char* buf, size_t len) = 0;
    // Ends the read with the copy's outcome; returns the status to report
    // (status, or the source's own failure).
    virtual int finish(int status) { return status; }
};

// An open file read from its start; the file stays the caller's.
class FileSource : public ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    long read(char* buf, size_t len) override {
        for (;;) {
            ssize_t n = ::pread(fd_, buf, len, offset_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return UNIX_FILE_READ_ERR - errno;
            offset_ += n;
            return n;
        }
    }

private:
    int fd_;
    off_t offset_ = 0;
};

// A FileSource that closes its file.
class OwnedFileSource : public FileSource {
public:
    explicit OwnedFileSource(int fd) : FileSource(fd), owned_(fd) {}
    ~OwnedFileSource() override { ::close(owned_); }
    OwnedFileSource(const OwnedFileSource&) = delete;
    OwnedFileSource& operator=(const OwnedFileSource&) = delete;

private:
    int owned_;
};
