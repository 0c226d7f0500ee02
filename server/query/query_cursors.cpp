/*
 * Keeps a connection's open cursors by continuation index, with at most one page held ahead, which
 * goes when its cursor does.
 */
#include "server/query/query_cursors.h"

int QueryCursors::open(QueryCursor cursor) {
    if (open_.size() >= kMaxOpen) {  // the oldest goes
        // The map is sorted by index, so its first entry is the earliest opened; its index is read
        // before the erase.
        dropPrefetchedOf(open_.begin()->first);
        open_.erase(open_.begin());
    }
    if (next_ <= 0) next_ = 1;
    const int id = next_++;
    open_[id] = std::move(cursor);
    return id;
}

QueryCursor* QueryCursors::find(int continueInx) {
    auto it = open_.find(continueInx);
    return it == open_.end() ? nullptr : &it->second;
}

void QueryCursors::close(int continueInx) {
    dropPrefetchedOf(continueInx);
    open_.erase(continueInx);
}

bool QueryCursors::takePrefetched(int continueInx, int maxRows, const CatalogueStamp& now, PrefetchedPage& out) {
    // Index 0 marks an empty slot and must never match.
    const bool usable = prefetched_.continueInx > 0 && prefetched_.continueInx == continueInx &&
                        prefetched_.maxRows == maxRows && prefetched_.stamp == now;
    if (usable) out = std::move(prefetched_);
    prefetched_ = PrefetchedPage{};
    return usable;
}

void QueryCursors::dropPrefetchedOf(int continueInx) {
    if (prefetched_.continueInx == continueInx) prefetched_ = PrefetchedPage{};
}
