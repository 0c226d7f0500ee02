#pragma once

// Memory of one unpack: every block it hands out, within a budget derived
// from the input length, and the growing bytes of one record block.

#include <cstddef>
#include <string_view>
#include <vector>

// Every block handed out by one unpack; all are freed unless released.
class UnpackMemory {
public:
    explicit UnpackMemory(size_t inLen);
    ~UnpackMemory();
    UnpackMemory(const UnpackMemory&) = delete;
    UnpackMemory& operator=(const UnpackMemory&) = delete;

    // Counts len bytes against the budget; -15000 (logged) beyond it.
    int charge(size_t len, std::string_view what);
    // Zeroed block of len bytes (at least one), charged and kept.
    int alloc(size_t len, std::string_view what, void** block);
    // The caller now owns every block.
    void releaseAll() { blocks_.clear(); }

private:
    std::vector<void*> blocks_;
    size_t inLen_;
    size_t used_ = 0;
    size_t budget_;
};

// The bytes of one record block being filled, zeroed as it grows.
class RecordBuilder {
public:
    explicit RecordBuilder(UnpackMemory& memory) : memory_(memory) {}

    void align(size_t alignment);
    // Room for len bytes at the cursor; valid until the next call.
    int take(size_t len, std::string_view what, char** at);
    size_t offset() const { return cursor_; }
    void storePointer(size_t at, void* pointer);
    // Copies the bytes, padded to the alignment, into a new block.
    int finish(size_t alignment, std::string_view what, void** block);

private:
    UnpackMemory& memory_;
    std::vector<char> bytes_;
    size_t cursor_ = 0;
};
