#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Open general-query results of one connection. A continuation index names
// the cursor: the query it belongs to (its canonical text) and the key of the
// last row sent, so the next page starts right after it (keyset paging).
struct QueryCursor {
    std::string signature;
    std::vector<std::int64_t> lastKeyInt;  // key values (catalogue ids) of the last row sent
    int totalRowCount = 0;
};

struct QueryCursors {
    static constexpr size_t kMaxOpen = 64;

    // Stores a cursor and returns its continuation index (> 0).
    int open(QueryCursor cursor);
    // The cursor of a continuation index, or null.
    QueryCursor* find(int continueInx);
    void close(int continueInx);

private:
    int next_ = 1;
    std::map<int, QueryCursor> open_;
};
