#include "core/large_block.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

constexpr std::size_t kHugePage = 2u * 1024 * 1024;

}  // namespace

void* allocLargeBlock(std::size_t len) {
    if (len < kHugePage) return std::malloc(len > 0 ? len : 1);
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, len) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    // Only the whole huge pages inside the block; the advice may be refused,
    // and the block then simply keeps small pages.
    madvise(block, len & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
    return block;
}
