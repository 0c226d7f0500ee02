/*
 * Grows the byte buffers that packed data is written to and hands the result over.
 * extendPackedOutput does this for a PackedBuf of the caller and zeroes the spare room of a new
 * block, while PackOutput owns its buffer and leaves spare bytes as they come. Both take the next
 * size from grownCapacity and report a size beyond INT_MAX like a failed malloc. In PackOutput the
 * order is reserve, fill, commit; release then moves the bytes out in a form that freeBBuf can
 * free.
 */
#include "core/pack_output.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/error_codes.h"
#include "core/log.h"

namespace {

constexpr int PACK_OUTPUT_START_LEN = 10240;
constexpr int PACK_OUTPUT_DOUBLING_LIMIT = 1048576;
constexpr int PACK_OUTPUT_EXTRA_LEN = 10240;
constexpr int SIDE_BUF_BLOCK = 10;

int mallocError(long long size) {
    writeLog(LOG_ERROR, "extendPackedOutput: error malloc of size %d",
             size > INT_MAX ? INT_MAX : static_cast<int>(size));
    return SYS_MALLOC_ERR;
}

// The size a buffer of this capacity grows to when it must hold needed bytes.
long long grownCapacity(int capacity, long long needed) {
    long long newSize = 2LL * capacity;
    // From capacity 10240, needing 12000 gives 20480, but needing 30000 gives 40240, as doubling
    // would not reach it. The result is larger than needed either way, also from capacity 0.
    if (newSize <= needed || capacity > PACK_OUTPUT_DOUBLING_LIMIT) newSize = needed + PACK_OUTPUT_EXTRA_LEN;
    return newSize;
}

}  // namespace

int extendPackedOutput(PackedBuf* packedOutput, int extLen, void** outPtr) {
    if (packedOutput == nullptr || outPtr == nullptr || extLen < 0) return USER_PACKSTRUCT_INPUT_ERR;
    long long needed = static_cast<long long>(packedOutput->bBuf.buflen) + extLen;
    if (needed > packedOutput->capacity) {
        long long newSize = grownCapacity(packedOutput->capacity, needed);
        if (newSize > INT_MAX) return mallocError(newSize);
        char* block = static_cast<char*>(malloc(static_cast<size_t>(newSize)));
        if (block == nullptr) return mallocError(newSize);
        size_t used = static_cast<size_t>(packedOutput->bBuf.buflen);
        if (used > 0) memcpy(block, packedOutput->bBuf.buf, used);
        memset(block + used, 0, static_cast<size_t>(newSize) - used);
        free(packedOutput->bBuf.buf);
        packedOutput->bBuf.buf = block;
        packedOutput->capacity = static_cast<int>(newSize);
    }
    *outPtr = static_cast<char*>(packedOutput->bBuf.buf) + packedOutput->bBuf.buflen;
    // buflen is not advanced: until the caller adds what it wrote, the next call hands out the
    // same place.
    return 0;
}

void freeBBuf(BytesBuf* bBuf) {
    if (bBuf == nullptr) return;
    free(bBuf->buf);
    free(bBuf);
}

// Bytes past the used length are never read, so the output grows in place
// where it can and its spare room is left as it is.
PackOutput::PackOutput() : packed_{{0, nullptr}, 0, 0, nullptr} {
    void* block = malloc(PACK_OUTPUT_START_LEN);
    if (block != nullptr) {
        packed_.bBuf.buf = block;
        packed_.capacity = PACK_OUTPUT_START_LEN;
    }
}

PackOutput::~PackOutput() {
    free(packed_.bBuf.buf);
    // Only the entry array is freed here, not the buffers its entries point to.
    free(packed_.sideBufs);
}

int PackOutput::grow(size_t len, char** cursor) {
    if (len > static_cast<size_t>(INT_MAX)) return mallocError(static_cast<long long>(len));
    long long needed = static_cast<long long>(packed_.bBuf.buflen) + static_cast<long long>(len);
    long long newSize = grownCapacity(packed_.capacity, needed);
    if (newSize > INT_MAX) return mallocError(newSize);
    // realloc accepts the null buffer left by a failed first malloc or by release, and on failure
    // the old block stays valid and owned. Success may move the block, so earlier cursors must not
    // be used again.
    void* block = realloc(packed_.bBuf.buf, static_cast<size_t>(newSize));
    if (block == nullptr) return mallocError(newSize);
    packed_.bBuf.buf = block;
    packed_.capacity = static_cast<int>(newSize);
    *cursor = static_cast<char*>(block) + packed_.bBuf.buflen;
    return 0;
}

int PackOutput::addSideBuf(int len, void* buf, int* index) {
    // The array's capacity is not stored: a count that is a multiple of 10 means it is full, so
    // entry 0 allocates 10 places and entry 10 moves to 20.
    if (packed_.sideBufCount % SIDE_BUF_BLOCK == 0) {
        size_t entries = static_cast<size_t>(packed_.sideBufCount) + SIDE_BUF_BLOCK;
        auto* grown = static_cast<BytesBuf*>(calloc(entries, sizeof(BytesBuf)));
        const size_t bytes = entries * sizeof(BytesBuf);
        if (grown == nullptr) return mallocError(static_cast<long long>(bytes));
        if (packed_.sideBufCount > 0) {
            memcpy(grown, packed_.sideBufs, static_cast<size_t>(packed_.sideBufCount) * sizeof(BytesBuf));
        }
        free(packed_.sideBufs);
        packed_.sideBufs = grown;
    }
    packed_.sideBufs[packed_.sideBufCount] = BytesBuf{len, buf};
    *index = packed_.sideBufCount++;
    return 0;
}

BytesBuf* PackOutput::release() {
    auto* result = static_cast<BytesBuf*>(malloc(sizeof(BytesBuf)));
    // Nothing has been detached yet, so on this failure the output still owns its bytes.
    if (result == nullptr) return nullptr;
    *result = packed_.bBuf;
    packed_.bBuf = BytesBuf{0, nullptr};
    packed_.capacity = 0;
    return result;
}
