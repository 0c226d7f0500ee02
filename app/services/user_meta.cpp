/*
 * Reads, adds and removes the metadata triples of a data object or collection. Reading builds a
 * query for the kind of path and fetches it page by page into three parallel lists, where one
 * index stands for one triple. Adding and removing share a single request function and differ only
 * in the operation word they hand it.
 */
#include "services/user_meta.h"

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "ops/query_columns.h"
#include "services/helpers.h"
#include "services/query_build.h"
#include "services/service_query.h"

namespace {

constexpr int META_MAX_ROWS = 50;
constexpr size_t MAX_META_PATH_OR_VALUE = 2047;
constexpr size_t MAX_META_ATTR_OR_UNIT = 1023;

// A collection is matched by its full path, a data object by its collection and its name:
// "/z/home/u/f.txt" is looked up as "/z/home/u" and "f.txt". The order of the selected columns is
// the order in which the reader takes them from the reply.
GenQueryInp* buildMetadataQuery(const std::string& path, int kind) {
    if (kind == META_KIND_COLLECTION)
        return nimboWinBuildQuery({col::META_COLL_ATTR_NAME, col::META_COLL_ATTR_VALUE, col::META_COLL_ATTR_UNITS},
                                  {COL_COLL_NAME}, {path});
    std::string parent, leaf;
    nimboWinGetParentPath(path, parent);
    nimboWinGetLeafName(path, leaf);
    return nimboWinBuildQuery({col::META_DATA_ATTR_NAME, col::META_DATA_ATTR_VALUE, col::META_DATA_ATTR_UNITS},
                              {COL_COLL_NAME, COL_DATA_NAME}, {parent, leaf});
}

// Lengths the services refuse instead of sending: the server could not
// store them whole.
bool metadataFits(const std::string& path, const std::string& attr, const std::string& value, const std::string& unit) {
    // The sizes are bytes, not letters: an attribute of 512 two-byte characters has 1024 bytes and
    // is refused.
    return path.size() <= MAX_META_PATH_OR_VALUE && value.size() <= MAX_META_PATH_OR_VALUE &&
           attr.size() <= MAX_META_ATTR_OR_UNIT && unit.size() <= MAX_META_ATTR_OR_UNIT;
}

int modifyMetadata(ClientConn* conn, const char* operation, const std::string& path, int kind, const std::string& attr,
                   const std::string& value, const std::string& unit) {
    if (kind != META_KIND_DATAOBJ && kind != META_KIND_COLLECTION) return -1;
    if (!metadataFits(path, attr, value, unit)) return USER_STRLEN_TOOLONG;
    // The request is filled with pointers to writable text, so the arguments are copied into local
    // strings, which must live until the call returns.
    std::string op = operation, kindText = kind == META_KIND_COLLECTION ? "-c" : "-d";
    std::string pathText = path, attrText = attr, valueText = value, unitText = unit;
    char empty[] = "";
    ModAVUMetadataInp inp{};
    inp.arg0 = op.data();
    inp.arg1 = kindText.data();
    inp.arg2 = pathText.data();
    inp.arg3 = attrText.data();
    inp.arg4 = valueText.data();
    inp.arg5 = unitText.data();
    // The arguments this request does not use point to an empty text instead of staying null.
    inp.arg6 = inp.arg7 = inp.arg8 = inp.arg9 = empty;
    return apiModAVUMetadata(conn, &inp);
}

}  // namespace

int nimboWinGetUserMetadata(ClientConn* conn, const std::string& path, int kind, std::vector<std::string>& attrs,
                            std::vector<std::string>& values, std::vector<std::string>& units) {
    if (kind != META_KIND_DATAOBJ && kind != META_KIND_COLLECTION) return -1;
    GenQueryInp* query = buildMetadataQuery(path, kind);
    if (query == nullptr) return -1;
    // Limits one reply to a page; 120 triples arrive as 50, 50 and 20.
    query->maxRows = META_MAX_ROWS;
    int status = 0;
    while (true) {
        ScopedReply reply;
        status = rcGenQuery(conn, query, &reply.out);
        // No rows is a success: a path without metadata leaves the lists as they were.
        if (status == CAT_NO_ROWS_FOUND) {
            status = 0;
            break;
        }
        // A failure on a later page still leaves the rows of the earlier pages in the caller's
        // lists.
        if (status < 0 || reply.out == nullptr) break;
        // The rows below read columns 0 to 2, so a reply with fewer must not reach them.
        if (reply.out->attriCnt < 3) {
            status = UNMATCHED_KEY_OR_INDEX;
            break;
        }
        const SqlResult* r = reply.out->sqlResult;
        for (int row = 0; row < reply.out->rowCnt; ++row) {
            attrs.push_back(cellText(&r[0], row));
            values.push_back(cellText(&r[1], row));
            units.push_back(cellText(&r[2], row));
        }
        // A positive continueInx means that more rows wait, and handing it back in the query asks
        // for the next page. An empty page ends the loop as well, so it cannot go round without
        // progress.
        if (reply.out->rowCnt <= 0 || reply.out->continueInx <= 0) break;
        query->continueInx = reply.out->continueInx;
    }
    // The loop is left only by break, so success and failure both pass here and the query is freed
    // once.
    nimboWinFreeQuery(query->sqlCondInp.isLen, query);
    return status;
}

int nimboWinAddUserMetadata(ClientConn* conn, const std::string& path, int kind, const std::string& attr,
                            const std::string& value, const std::string& unit) {
    return modifyMetadata(conn, "add", path, kind, attr, value, unit);
}

int nimboWinDeleteUserMetadata(ClientConn* conn, const std::string& path, int kind, const std::string& attr,
                               const std::string& value, const std::string& unit) {
    return modifyMetadata(conn, "rm", path, kind, attr, value, unit);
}
