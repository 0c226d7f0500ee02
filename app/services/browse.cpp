#include "services/browse.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/error_codes.h"
#include "core/pack.h"
#include "ops/paths.h"
#include "ops/query_columns.h"
#include "services/service_query.h"
#include "services/special_listing.h"

namespace {

constexpr int LISTING_MAX_ROWS = 400;
constexpr int SEARCH_MAX_ROWS = 400;
// Each metadata row adds an attribute and a value condition, so four rows make eight, besides the
// one for the collection.
constexpr int MAX_META_CONDITIONS = 4;

// Strips only the space character, not tabs or line ends: "  a b " becomes "a b", and a text of
// spaces alone becomes empty.
std::string trimBlanks(const std::string& text) {
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return std::string();
    const size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

// The condition of a name, attribute or value: "contains" becomes a
// wildcard pattern; "=" and "like" are sent as written. Other operators are
// refused so that no caller text becomes part of the condition's syntax.
// With literalQuotes, a quote in the text is a character like any other
// (a name may hold one): "contains" and "=" take the text as it is, and a
// "like" pattern keeps its wildcards. Without it, a quote is refused.
int addOperatorCondition(ScopedQuery& query, int column, const std::string& op, const std::string& text,
                         bool literalQuotes = false) {
    const bool contains = strcasecmp(op.c_str(), "contains") == 0;
    const bool like = strcasecmp(op.c_str(), "like") == 0;
    if (literalQuotes && contains) return query.whereName(column, COND_CONTAINS, text);
    if (literalQuotes && op == "=") return query.whereName(column, COND_EQUAL_LEFT, text);
    if (literalQuotes && like) return query.wherePattern(column, text);
    if (contains) return query.where(column, COND_CONTAINS, text);
    if (op != "=" && !like) return USER_INPUT_OPTION_ERR;
    const char* values[] = {op.c_str(), text.c_str()};
    char condition[MAX_NAME_LEN];
    int status = formatQueryCondition(condition, sizeof condition, COND_OPERATOR, values, 2);
    if (status < 0) return status;
    return addQueryCondition(&query.inp.sqlCondInp, column, condition);
}

// A cell's text within its slot, without a copy.
std::string_view cellView(const SqlResult* column, int row) {
    const char* value = sqlResultValue(column, row);
    if (column == nullptr || column->reslen <= 0) return std::string_view();
    // The length is capped at the column's slot width, so a value that fills its slot without a
    // terminator is not read into the next one. The view points into the reply and must be copied
    // before the page goes away.
    return std::string_view(value, strnlen(value, static_cast<size_t>(column->reslen)));
}

// strtoll of a cell's text; short texts are parsed from a copy on the stack.
long long cellInteger(const SqlResult* column, int row) {
    const std::string_view text = cellView(column, row);
    char digits[32];
    // Up to 31 characters fit beside the terminator; 32 or more take the slower path through a
    // string. Both paths are needed because a view need not be terminated, as strtoll requires.
    if (text.size() >= sizeof digits) return std::strtoll(std::string(text).c_str(), nullptr, 10);
    std::memcpy(digits, text.data(), text.size());
    digits[text.size()] = '\0';
    // Text without leading digits, an empty cell included, gives 0.
    return std::strtoll(digits, nullptr, 10);
}

// "Begins with" a collection is the collection and everything below it,
// never a sibling whose name merely begins the same way.
int addCollectionCondition(ScopedQuery& query, const std::string& collPath, bool beginsWith) {
    // An empty path adds no condition at all, which makes the search cover every collection.
    if (collPath.empty()) return 0;
    if (!beginsWith) return query.whereName(COL_COLL_NAME, COND_EQUAL, collPath);
    if (collPath == "/") return query.whereName(COL_COLL_NAME, COND_ALL_BELOW_ROOT, "");
    return query.whereName(COL_COLL_NAME, COND_COLL_AND_BELOW, collPath);
}

// Runs a search whose conditions are set and fills the two result lists.
int runSearch(ClientConn* conn, ScopedQuery& query, std::vector<std::string>& collNames,
              std::vector<std::string>& dataNames) {
    // The callback below relies on this order: columns[0] is the collection and columns[1] the
    // data object.
    int status = query.select({COL_COLL_NAME, COL_DATA_NAME}, 1);
    if (status < 0) return status;
    int matches = 0;
    status = pageQuery(conn, &query.inp, [&](const GenQueryOut& page, SqlResult* const* columns) {
        for (int row = 0; row < page.rowCnt; ++row) {
            collNames.push_back(cellText(columns[0], row));
            dataNames.push_back(cellText(columns[1], row));
            ++matches;
        }
        return 0;
    });
    // If an error follows rows already delivered, those rows remain in the lists although the
    // error code is returned.
    return status < 0 ? status : matches;
}

}  // namespace

int nimboWinGetChildCollections(ClientConn* conn, const std::string& collPath, std::vector<nimboWinCollection>& out) {
    ScopedQuery query(LISTING_MAX_ROWS);
    int status = query.whereName(col::PARENT_COLL_NAME, COND_EQUAL, collPath);
    if (status >= 0)
        status = query.select({COL_COLL_NAME, COL_COLL_OWNER_NAME, COL_COLL_CREATE_TIME, COL_COLL_MODIFY_TIME,
                               col::COLL_TYPE, COL_COLL_INFO1, COL_COLL_INFO2},
                              1);
    if (status < 0) return status;
    // Rows gather here so that an error on a later page leaves the caller's list untouched.
    std::vector<nimboWinCollection> found;
    status = pageQuery(conn, &query.inp, [&](const GenQueryOut& page, SqlResult* const* columns) {
        for (int row = 0; row < page.rowCnt; ++row) {
            std::string path = cellText(columns[0], row);
            // Paths are normalised before the comparison: "/zone/home/" becomes "/zone/home", and
            // "/" becomes empty and is skipped below.
            if (!path.empty() && path.back() == '/') path.pop_back();
            path = trimBlanks(path);
            if (path.empty() || path == collPath) continue;  // the root lists itself
            nimboWinCollection coll;
            coll.fullPath = path;
            // The leaf follows the last slash: "/zone/home" gives "home". Without a slash, npos +
            // 1 wraps to 0 and the whole text is taken.
            coll.name = path.substr(path.rfind('/') + 1);
            coll.owner = cellText(columns[1], row);
            // Indexes follow the select list, so 4, 5 and 6 are the type and the two info columns.
            // The times at 2 and 3 are requested but not copied.
            coll.collType = cellText(columns[4], row);
            coll.info1 = cellText(columns[5], row);
            coll.info2 = cellText(columns[6], row);
            found.push_back(std::move(coll));
        }
        return 0;
    });
    if (status < 0) return status;
    // No catalogue rows may still mean a special collection, so its reader gets a try. Its "no
    // rows" answer counts as an empty listing, not an error.
    if (found.empty()) {
        status = nimboWinReadSpecialCollection(conn, collPath, &found, nullptr);
        if (status < 0 && status != CAT_NO_ROWS_FOUND) return status;
    }
    out = std::move(found);
    return 0;
}

int nimboWinReadChildDataobjs(ClientConn* conn, const std::string& collPath, const DataobjSink& sink) {
    ScopedQuery query(LISTING_MAX_ROWS);
    int status = query.whereName(COL_COLL_NAME, COND_EQUAL, collPath);
    // The data-object columns of the collection reader's very long listing.
    if (status >= 0)
        status =
            query.select({COL_COLL_NAME, COL_DATA_NAME, COL_D_DATA_ID, col::DATA_MODE, COL_DATA_SIZE, COL_D_MODIFY_TIME,
                          col::DATA_CREATE_TIME, COL_D_RESC_NAME, COL_D_OWNER_NAME, COL_DATA_REPL_NUM,
                          COL_D_REPL_STATUS, COL_D_DATA_PATH, COL_D_DATA_CHECKSUM, COL_D_RESC_GROUP_NAME},
                         1);
    if (status < 0) return status;
    bool any = false;
    nimboWinDataobj obj;
    obj.parentColl = collPath;
    status = pageQuery(conn, &query.inp, [&](const GenQueryOut& page, SqlResult* const* columns) {
        for (int row = 0; row < page.rowCnt; ++row) {
            obj.name = cellView(columns[1], row);
            obj.size = cellInteger(columns[4], row);
            obj.modifyTime = cellTimeText(columns[5], row);
            obj.rescName = cellView(columns[7], row);
            obj.owner = cellView(columns[8], row);
            obj.replNum = static_cast<int>(cellInteger(columns[9], row));
            obj.replStatus = static_cast<int>(cellInteger(columns[10], row));
            obj.rescGroup = cellView(columns[13], row);
            obj.checksum = cellView(columns[12], row);
            sink(obj);
            any = true;
        }
        return 0;
    });
    if (status < 0) return status;
    if (any) return 0;
    std::vector<nimboWinDataobj> special;
    status = nimboWinReadSpecialCollection(conn, collPath, nullptr, &special);
    if (status < 0 && status != CAT_NO_ROWS_FOUND) return status;
    for (const nimboWinDataobj& entry : special) sink(entry);
    return 0;
}

int nimboWinGetChildDataobjs(ClientConn* conn, const std::string& collPath, std::vector<nimboWinDataobj>& out) {
    std::vector<nimboWinDataobj> found;
    int status = nimboWinReadChildDataobjs(conn, collPath, [&](const nimboWinDataobj& obj) { found.push_back(obj); });
    if (status < 0) return status;
    out = std::move(found);
    return 0;
}

int nimboWinGetObjType(ClientConn* conn, const std::string& path, int& objType) {
    if (path.size() >= MAX_NAME_LEN) return USER_STRLEN_TOOLONG;
    koltPath objPath{};
    rstrcpy(objPath.outPath, path.c_str(), MAX_NAME_LEN);
    int status = getPathObjType(conn, &objPath);
    // The type counts only if the object was found to exist; otherwise the output is
    // UNKNOWN_OBJ_T, even when the lookup failed. A path that is too long returns earlier and
    // leaves the output unset.
    objType = objPath.objState == EXIST_ST ? objPath.objType : UNKNOWN_OBJ_T;
    clearKoltPath(&objPath);
    return status < 0 ? status : 0;
}

int nimboWinSearchByName(ClientConn* conn, const std::string& collPath, bool beginsWith, const std::string& op,
                         const std::string& name, std::vector<std::string>& collNames,
                         std::vector<std::string>& dataNames, bool literalQuotes) {
    collNames.clear();
    dataNames.clear();
    ScopedQuery query(SEARCH_MAX_ROWS);
    int status = addCollectionCondition(query, collPath, beginsWith);
    if (status >= 0) status = addOperatorCondition(query, COL_DATA_NAME, op, name, literalQuotes);
    if (status < 0) return status;
    return runSearch(conn, query, collNames, dataNames);
}

int nimboWinSearchByMetadata(ClientConn* conn, const std::string& collPath, bool beginsWith,
                             const std::vector<std::string>& attrOps, const std::vector<std::string>& attrs,
                             const std::vector<std::string>& valueOps, const std::vector<std::string>& values,
                             std::vector<std::string>& collNames, std::vector<std::string>& dataNames) {
    const size_t rows = attrOps.size();
    // Checked before the lists are cleared, so unusable input leaves them as they were. The equal
    // lengths also make the indexing in the loop below valid.
    if (rows < 1 || rows > MAX_META_CONDITIONS || attrs.size() != rows || valueOps.size() != rows ||
        values.size() != rows)
        return -1;
    collNames.clear();
    dataNames.clear();
    ScopedQuery query(SEARCH_MAX_ROWS);
    int status = addCollectionCondition(query, collPath, beginsWith);
    // Stops at the first condition that is refused, and the search is then not sent. A partly
    // built query would match more than the caller asked for.
    for (size_t i = 0; i < rows && status >= 0; ++i) {
        status = addOperatorCondition(query, col::META_DATA_ATTR_NAME, attrOps[i], attrs[i]);
        if (status >= 0) status = addOperatorCondition(query, col::META_DATA_ATTR_VALUE, valueOps[i], values[i]);
    }
    if (status < 0) return status;
    return runSearch(conn, query, collNames, dataNames);
}
