#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/catalogue/catalogue_engine.h"
#include "server/query/query_rows.h"

// Open general-query results of one connection. A continuation index names
// the cursor: the query it belongs to (its canonical text) and the key of the
// last row sent, so the next page starts right after it (keyset paging).
struct QueryCursor {
    std::string signature;
    std::vector<std::int64_t> lastKeyInt;  // key values (catalogue ids) of the last row sent
    int totalRowCount = 0;
};

// The page that follows the last one sent on a cursor, computed while the
// client reads that one. It stands for the real answer only while the
// catalogue is unchanged since it was computed (the same stamp).
struct PrefetchedPage {
    int continueInx = 0;  // the cursor it continues; 0: none held
    int maxRows = 0;      // the page size it was computed for
    CatalogueStamp stamp;
    QueryPage page;
    std::vector<std::int64_t> lastKey;  // the cursor's key after this page
    bool more = false;                  // rows follow this page
};

struct QueryCursors {
    static constexpr size_t kMaxOpen = 64;

    // Stores a cursor and returns its continuation index (> 0).
    int open(QueryCursor cursor);
    // The cursor of a continuation index, or null.
    QueryCursor* find(int continueInx);
    void close(int continueInx);

    // At most one page held ahead per connection, for the latest cursor.
    void holdPrefetched(PrefetchedPage page) { prefetched_ = std::move(page); }
    // Moves out the page held for this continuation when it was computed for
    // this page size and the catalogue is still as it was; false otherwise.
    // Any page held is dropped either way.
    bool takePrefetched(int continueInx, int maxRows, const CatalogueStamp& now, PrefetchedPage& out);

private:
    void dropPrefetchedOf(int continueInx);

    int next_ = 1;
    std::map<int, QueryCursor> open_;
    PrefetchedPage prefetched_;
};
