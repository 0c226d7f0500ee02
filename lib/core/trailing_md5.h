#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct evp_md_ctx_st;

// MD5 of a file that is being written in order, computed on a thread of its
// own that reads back (from the page cache) what the writer reports as
// written, so hashing does not hold up the writes.
class TrailingMd5 {
public:
    TrailingMd5() = default;
    TrailingMd5(const TrailingMd5&) = delete;
    TrailingMd5& operator=(const TrailingMd5&) = delete;
    ~TrailingMd5();

    // Starts hashing the file open as fd (duplicated; the caller may close
    // its own) from offset 0. 0 or an error status.
    int start(int fd);
    // len bytes were written at offset. A write that does not continue the
    // previous one ends the hashing: inOrder() turns false.
    void wrote(int64_t offset, int64_t len);
    bool inOrder() const { return inOrder_; }
    // Waits until every byte written is hashed, then stops: 0 with the digest
    // as 32 lowercase hexadecimal digits, or the read error (SYS_COPY_LEN_ERR
    // when the writes came out of order).
    int finish(std::string& hex);

private:
    void run();
    void stop();

    int fd_ = -1;
    evp_md_ctx_st* ctx_ = nullptr;
    std::thread worker_;
    std::mutex lock_;
    std::condition_variable changed_;
    int64_t target_ = 0;
    int64_t hashed_ = 0;
    int status_ = 0;
    bool stopping_ = false;
    bool inOrder_ = true;
};
