#pragma once

#include <cstddef>

// A heap block for bulk data (a whole small file, a transfer block), released
// with free() like any malloc'ed block. Blocks of 2 MiB and more are aligned
// and advised for transparent huge pages, so that filling a fresh block costs
// a handful of page faults instead of one per 4 KiB. Null when out of memory.
void* allocLargeBlock(std::size_t len);
