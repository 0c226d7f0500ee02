/*
 * Hands out rising continuation indexes as keys of an ordered map, so with 64 cursors open the
 * first entry is the one to drop.
 */
#include "server/query_cursors.h"

int QueryCursors::open(QueryCursor cursor) {
    if (open_.size() >= kMaxOpen) open_.erase(open_.begin());  // the oldest
    if (next_ <= 0) next_ = 1;
    const int id = next_++;
    open_[id] = std::move(cursor);
    return id;
}

QueryCursor* QueryCursors::find(int continueInx) {
    auto it = open_.find(continueInx);
    return it == open_.end() ? nullptr : &it->second;
}

void QueryCursors::close(int continueInx) { open_.erase(continueInx); }
