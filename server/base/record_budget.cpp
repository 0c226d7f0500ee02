/*
 * Counts bytes in one atomic without a lock; every give must match an earlier successful take.
 */
#include "server/base/record_budget.h"

bool RecordBudget::take(std::size_t bytes) {
    std::size_t used = used_.load();
    do {
        // Subtracting avoids the overflow that used + bytes could have; a failed exchange reloads
        // used, so the limit is checked afresh.
        if (bytes > total_ || used > total_ - bytes) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

void RecordBudget::give(std::size_t bytes) { used_ -= bytes; }
