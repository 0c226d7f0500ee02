/*
 * Holds at most one block, whose ownership passes in through keep and out through takeIfFits.
 */
#include "server/base/spare_block.h"

#include <cstdlib>

void* SpareBlock::takeIfFits(std::size_t len, std::size_t& capacity) {
    if (block_ == nullptr || capacity_ < len) {
        release();
        return nullptr;
    }
    void* block = block_;
    capacity = capacity_;
    // Cleared so that neither release() nor the destructor frees a block the caller now owns.
    block_ = nullptr;
    capacity_ = 0;
    return block;
}

void SpareBlock::keep(void* block, std::size_t capacity) {
    if (block == nullptr) return;
    if (capacity < capacity_) {
        std::free(block);
        return;
    }
    release();
    block_ = block;
    capacity_ = capacity;
}

void SpareBlock::release() {
    std::free(block_);
    block_ = nullptr;
    capacity_ = 0;
}
