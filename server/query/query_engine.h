#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/query/query_rows.h"

class Db;
struct Identity;
struct QueryCursors;
struct ServerConfig;

// A general query in plain form.
struct QueryRequest {
    int maxRows = 0;
    int continueInx = 0;
    int options = 0;                                      // 32: count the whole result
    std::vector<int> selects;                             // column numbers, in reply order
    std::vector<std::pair<int, std::string>> conditions;  // column, condition text
    std::string zone;                                     // the "zone" keyword, empty for the local zone
};

inline constexpr int QUERY_OPTION_TOTAL_ROW_COUNT = 32;

// Runs one page of a query with the visibility rules of the identity.
// Rows come in the order of the catalogue keys of the selected tables, so a
// continuation resumes right after the last row sent (keyset paging).
// 0 with rows, CAT_NO_ROWS_FOUND, or CAT_INVALID_ARGUMENT (unknown column,
// condition text that does not parse, tables that cannot be combined,
// unknown continuation index, more literals or comparisons in the
// conditions than the configuration allows: the last with page.refusal).
// A continuation whose next page was computed ahead (prefetchNextPage) is
// answered from it while the catalogue is unchanged since.
int runGeneralQuery(Db& db, const ServerConfig& config, const Identity& who, QueryCursors& cursors,
                    const QueryRequest& request, QueryPage& page);

// After the page sent for request was answered: computes the page that its
// continuation will ask for and holds it in cursors. May throw CatalogueError.
void prefetchNextPage(Db& db, const ServerConfig& config, const Identity& who, QueryCursors& cursors,
                      const QueryRequest& request, const QueryPage& sent);
