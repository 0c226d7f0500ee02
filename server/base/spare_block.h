#pragma once

#include <cstddef>

// The bulk-data block of a session's last request or reply, kept for the
// next one while requests keep moving bytes: a run of inline puts, inline
// gets or block writes then reuses one block instead of mapping and clearing
// fresh memory for every request. Blocks are malloc-compatible.
class SpareBlock {
public:
    SpareBlock() = default;
    SpareBlock(const SpareBlock&) = delete;
    SpareBlock& operator=(const SpareBlock&) = delete;
    ~SpareBlock() { release(); }

    // The spare block when it holds at least len bytes, now owned by the
    // caller, with its capacity; else null (a smaller spare is released).
    void* takeIfFits(std::size_t len, std::size_t& capacity);
    // Takes ownership of a block of the given capacity; the larger of it and
    // the current spare is kept, the other freed.
    void keep(void* block, std::size_t capacity);
    void release();
    std::size_t capacity() const { return capacity_; }

private:
    void* block_ = nullptr;
    std::size_t capacity_ = 0;
};
