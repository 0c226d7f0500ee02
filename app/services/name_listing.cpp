/*
 * Collects the plain child names of a collection with two paged catalogue queries, one for
 * sub-collections and one for data objects. The page callbacks copy names out of each reply into
 * local lists. When both lists come back empty, the path is tried as a special collection and the
 * names are taken from its entries instead. The caller's vectors are assigned at the very end, so
 * a failed read leaves them as they were.
 */
#include "services/name_listing.h"

#include <cstring>

#include "core/error_codes.h"
#include "ops/query_columns.h"
#include "services/service_query.h"
#include "services/special_listing.h"

namespace {

// The server gives at most this many rows a page.
constexpr int NAME_PAGE_ROWS = 10000;

// The view points into the reply page, so it must be copied before that page is freed; strnlen
// stops at reslen, so a cell filling its whole width needs no terminator.
std::string_view cellName(const SqlResult* column, int row) {
    const char* value = sqlResultValue(column, row);
    if (value == nullptr || column->reslen <= 0) return {};
    return {value, strnlen(value, static_cast<size_t>(column->reslen))};
}

int readSubCollectionNames(ClientConn* conn, const std::string& collPath, std::vector<std::string>& out) {
    ScopedQuery query(NAME_PAGE_ROWS);
    int status = query.whereName(col::PARENT_COLL_NAME, COND_EQUAL, collPath);
    if (status >= 0) status = query.select({COL_COLL_NAME}, 1);
    if (status < 0) return status;
    return pageQuery(conn, &query.inp, [&](const GenQueryOut& page, SqlResult* const* columns) {
        for (int row = 0; row < page.rowCnt; ++row) {
            std::string_view path = cellName(columns[0], row);
            while (!path.empty() && (path.back() == '/' || path.back() == ' ')) path.remove_suffix(1);
            if (path.empty() || path == collPath) continue;  // the root lists itself
            // "/a/b" gives "b". Without a slash rfind returns npos, and npos + 1 wraps to 0, which
            // keeps the whole text.
            out.emplace_back(path.substr(path.rfind('/') + 1));
        }
        return 0;
    });
}

// Replicas of one object come one after the other: each name is kept once.
int readDataNames(ClientConn* conn, const std::string& collPath, std::vector<std::string>& out) {
    ScopedQuery query(NAME_PAGE_ROWS);
    int status = query.whereName(COL_COLL_NAME, COND_EQUAL, collPath);
    if (status >= 0) status = query.select({COL_DATA_NAME}, 1);
    if (status < 0) return status;
    return pageQuery(conn, &query.inp, [&](const GenQueryOut& page, SqlResult* const* columns) {
        for (int row = 0; row < page.rowCnt; ++row) {
            const std::string_view name = cellName(columns[0], row);
            // Looking at the last name is enough only while equal names arrive next to each other.
            if (out.empty() || out.back() != name) out.emplace_back(name);
        }
        return 0;
    });
}

}  // namespace

int nimboWinGetChildNames(ClientConn* conn, const std::string& collPath, std::vector<std::string>& collNames,
                          std::vector<std::string>& dataNames) {
    std::vector<std::string> colls, names;
    int status = readSubCollectionNames(conn, collPath, colls);
    if (status >= 0) status = readDataNames(conn, collPath, names);
    if (status < 0) return status;
    if (colls.empty() && names.empty()) {
        std::vector<nimboWinCollection> specialColls;
        std::vector<nimboWinDataobj> specialObjs;
        status = nimboWinReadSpecialCollection(conn, collPath, &specialColls, &specialObjs);
        // CAT_NO_ROWS_FOUND means the path is not special, so an ordinary empty collection ends as
        // two empty lists and 0.
        if (status < 0 && status != CAT_NO_ROWS_FOUND) return status;
        for (const auto& coll : specialColls) colls.push_back(coll.name);
        for (const auto& obj : specialObjs)
            if (names.empty() || names.back() != obj.name) names.push_back(obj.name);
    }
    collNames = std::move(colls);
    dataNames = std::move(names);
    return 0;
}
