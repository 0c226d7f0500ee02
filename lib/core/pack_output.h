#pragma once

// The growable output of packing, owned for the time of one call.

#include <cstddef>
#include <cstring>
#include <string_view>

#include "core/pack.h"

class PackOutput {
public:
    PackOutput();
    ~PackOutput();
    PackOutput(const PackOutput&) = delete;
    PackOutput& operator=(const PackOutput&) = delete;

    // Each returns 0 or -16000.
    int append(const void* bytes, size_t len) {
        char* cursor = nullptr;
        int status = reserve(len, &cursor);
        if (status < 0) return status;
        if (len > 0) memcpy(cursor, bytes, len);
        commit(len);
        return 0;
    }
    int appendZeros(size_t len) {
        char* cursor = nullptr;
        int status = reserve(len, &cursor);
        if (status < 0) return status;
        memset(cursor, 0, len);
        commit(len);
        return 0;
    }
    int appendText(std::string_view text) { return append(text.data(), text.size()); }
    // Room for len bytes at the end; the caller fills them and calls commit.
    int reserve(size_t len, char** cursor) {
        if (packed_.bBuf.buf != nullptr && len <= static_cast<size_t>(packed_.capacity - packed_.bBuf.buflen)) {
            *cursor = static_cast<char*>(packed_.bBuf.buf) + packed_.bBuf.buflen;
            return 0;
        }
        return grow(len, cursor);
    }
    void commit(size_t len) { packed_.bBuf.buflen += static_cast<int>(len); }

    // Records a side buffer; *index receives its entry number.
    int addSideBuf(int len, void* buf, int* index);

    int length() const { return packed_.bBuf.buflen; }
    const char* data() const { return static_cast<const char*>(packed_.bBuf.buf); }

    // Hands the bytes over as a new BytesBuf; the output is empty afterwards.
    BytesBuf* release();

private:
    int grow(size_t len, char** cursor);

    PackedBuf packed_;
};
