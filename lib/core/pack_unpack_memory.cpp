/*
 * Implements the memory budget of one unpack and the growing record buffer drawn from it.
 * UnpackMemory charges each block before allocating it and frees those not released. RecordBuilder
 * charges its growth too, and finish copies the bytes into a lasting block.
 */
#include "core/pack_unpack_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/pack_resolve.h"

namespace {

// Slot widths come from the input, so what one unpack may allocate is
// bounded by a fixed base plus a share per input byte.
constexpr size_t UNPACK_MEMORY_BASE = 64u << 20;
// An input of 1000 bytes may use 64000 bytes beyond the base.
constexpr size_t UNPACK_MEMORY_PER_INPUT_BYTE = 64;

}  // namespace

UnpackMemory::UnpackMemory(size_t inLen)
    : inLen_(inLen), budget_(UNPACK_MEMORY_BASE + UNPACK_MEMORY_PER_INPUT_BYTE * inLen) {}

UnpackMemory::~UnpackMemory() {
    for (void* block : blocks_) free(block);
}

int UnpackMemory::charge(size_t len, std::string_view what) {
    // Subtracting cannot wrap since used_ stays within budget_; adding len to used_ could
    // overflow.
    if (len > budget_ - used_) {
        writeLog(LOG_ERROR, "unpackStruct: %.*s needs more memory than %zu bytes of input allow",
                 static_cast<int>(what.size()), what.data(), inLen_);
        return SYS_PACK_INSTRUCT_FORMAT_ERR;
    }
    used_ += len;
    return 0;
}

int UnpackMemory::alloc(size_t len, std::string_view what, void** block) {
    int status = charge(len, what);
    if (status < 0) return status;
    // A zero length still yields a block, so an empty value differs from null.
    void* p = calloc(1, std::max<size_t>(len, 1));
    if (p == nullptr) {
        writeLog(LOG_ERROR, "unpackStruct: error malloc of size %zu", len);
        return SYS_MALLOC_ERR;
    }
    blocks_.push_back(p);
    *block = p;
    return 0;
}

void RecordBuilder::align(size_t alignment) { cursor_ = alignUp(cursor_, alignment); }

int RecordBuilder::take(size_t len, std::string_view what, char** at) {
    size_t end = cursor_ + len;
    // After align the cursor may lie past the stored bytes; resize fills that gap with zeros.
    if (end > bytes_.size()) {
        int status = memory_.charge(end - bytes_.size(), what);
        if (status < 0) return status;
        bytes_.resize(end);
    }
    *at = bytes_.data() + cursor_;
    cursor_ = end;
    return 0;
}

void RecordBuilder::storePointer(size_t at, void* pointer) { memcpy(bytes_.data() + at, &pointer, sizeof(pointer)); }

int RecordBuilder::finish(size_t alignment, std::string_view what, void** block) {
    size_t size = alignUp(cursor_, alignment);
    int status = memory_.alloc(size, what, block);
    if (status < 0) return status;
    // Padding added by align may not be in bytes_; the zeroed block covers it.
    size_t filled = std::min(cursor_, bytes_.size());
    if (filled > 0) memcpy(*block, bytes_.data(), filled);
    return 0;
}
