#pragma once

// The growable output of packing, owned for the time of one call.

#include <cstddef>
#include <string_view>

#include "core/pack.h"

class PackOutput {
public:
    PackOutput();
    ~PackOutput();
    PackOutput(const PackOutput&) = delete;
    PackOutput& operator=(const PackOutput&) = delete;

    // Each returns 0 or -16000.
    int append(const void* bytes, size_t len);
    int appendZeros(size_t len);
    int appendText(std::string_view text) { return append(text.data(), text.size()); }
    // Room for len bytes at the end; the caller fills them and calls commit.
    int reserve(size_t len, char** cursor);
    void commit(size_t len) { packed_.bBuf.buflen += static_cast<int>(len); }

    // Records a side buffer; *index receives its entry number.
    int addSideBuf(int len, void* buf, int* index);

    int length() const { return packed_.bBuf.buflen; }
    const char* data() const { return static_cast<const char*>(packed_.bBuf.buf); }

    // Hands the bytes over as a new BytesBuf; the output is empty afterwards.
    BytesBuf* release();

private:
    PackedBuf packed_;
};
