/*
 * Answers questions about storage resources from the catalogue: the names of resources, the names
 * of groups, and the record of one name. The two name lists share a paging helper that appends the
 * first reply column. A single name is first looked up as a group, and if no group rows come back
 * it is looked up as a resource. Queries and replies are held in scoped objects, so early returns
 * need no cleanup.
 */
#include "services/resources.h"

#include <iterator>

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "ops/query_columns.h"
#include "services/service_query.h"

namespace {

constexpr int RESOURCE_MAX_ROWS = 100;
constexpr int RESOURCE_INFO_MAX_ROWS = 5;

// Every value of the first reply column, over all pages.
int listFirstColumn(ClientConn* conn, ScopedQuery& query, std::vector<std::string>& names) {
    // Counts the rows added by this call, since names may already hold entries. If a later page
    // fails, the names already appended stay in the vector and the error is returned.
    int count = 0;
    int status = pageQuery(conn, &query.inp, [&](const GenQueryOut& page, SqlResult* const* columns) {
        for (int row = 0; row < page.rowCnt; ++row) {
            names.push_back(cellText(columns[0], row));
            ++count;
        }
        return 0;
    });
    return status < 0 ? status : count;
}

// First page of a query; CAT_NO_ROWS_FOUND leaves *reply empty and gives 0.
int firstPage(ClientConn* conn, ScopedQuery& query, ScopedReply& reply) {
    int status = rcGenQuery(conn, &query.inp, &reply.out);
    if (status == CAT_NO_ROWS_FOUND) {
        // Freed here so that callers can take a null or empty reply as "nothing found" without
        // knowing the status code.
        freeQueryOutput(&reply.out);
        return 0;
    }
    return status < 0 ? status : 0;
}

// A name counts as a group when the group query returns at least one row. No rows gives 0 with
// isGroup false, which tells nimboWinGetResourceInfo to go on to the resource query.
int fillGroupMembers(ClientConn* conn, const std::string& name, nimboWinResourceInfo& info, bool& isGroup) {
    ScopedQuery query(RESOURCE_MAX_ROWS);
    int status = query.where(col::RESC_GROUP_NAME, COND_EQUAL_LEFT, name);
    if (status >= 0) status = query.select({col::RESC_NAME}, 1);
    ScopedReply reply;
    if (status >= 0) status = firstPage(conn, query, reply);
    isGroup = false;
    if (status < 0 || reply.out == nullptr || reply.out->rowCnt <= 0) return status;
    // The column is looked up by its id, so a reply without it is refused before any row is read.
    SqlResult* members = getSqlResultByInx(reply.out, col::RESC_NAME);
    if (members == nullptr) return UNMATCHED_KEY_OR_INDEX;
    isGroup = true;
    info.isGroup = true;
    for (int row = 0; row < reply.out->rowCnt; ++row) info.members.push_back(cellText(members, row));
    return 0;
}

// The description columns in the order they are selected, each with the
// record field it fills and whether it is a catalogue time.
struct DetailColumn {
    int column;
    std::string nimboWinResourceInfo::*field;
    bool isTime;
};

// The query selects these in table order and the reply is read back by the same index, so entry i
// describes sqlResult[i]. A new field needs one entry here and no change to the loops.
const DetailColumn detailColumns[] = {
    {col::RESC_ZONE, &nimboWinResourceInfo::zone, false},
    {col::RESC_TYPE, &nimboWinResourceInfo::type, false},
    {col::RESC_CLASS, &nimboWinResourceInfo::rescClass, false},
    {col::RESC_LOCATION, &nimboWinResourceInfo::location, false},
    {col::RESC_VAULT_PATH, &nimboWinResourceInfo::vaultPath, false},
    {col::RESC_FREE_SPACE, &nimboWinResourceInfo::freeSpace, false},
    {col::RESC_STATUS, &nimboWinResourceInfo::status, false},
    {col::RESC_INFO, &nimboWinResourceInfo::info, false},
    {col::RESC_COMMENT, &nimboWinResourceInfo::comment, false},
    {col::RESC_CREATE_TIME, &nimboWinResourceInfo::createTime, true},
    {col::RESC_MODIFY_TIME, &nimboWinResourceInfo::modifyTime, true},
    {col::RESC_ID, &nimboWinResourceInfo::id, false},
};

int fillResourceDetails(ClientConn* conn, const std::string& name, nimboWinResourceInfo& info) {
    ScopedQuery query(RESOURCE_INFO_MAX_ROWS);
    int status = query.where(col::RESC_NAME, COND_EQUAL_LEFT, name);
    for (const DetailColumn& detail : detailColumns)
        if (status >= 0) status = query.select({detail.column}, 1);
    ScopedReply reply;
    if (status >= 0) status = firstPage(conn, query, reply);
    if (status < 0 || reply.out == nullptr || reply.out->rowCnt <= 0) return status;
    // Checked before the loop indexes sqlResult, which would otherwise run past a reply with fewer
    // columns than were selected.
    if (reply.out->attriCnt < static_cast<int>(std::size(detailColumns))) return UNMATCHED_KEY_OR_INDEX;
    for (size_t i = 0; i < std::size(detailColumns); ++i) {
        const SqlResult* cell = &reply.out->sqlResult[i];
        // Row 0 alone fills the record; further rows of the page are not looked at.
        info.*detailColumns[i].field = detailColumns[i].isTime ? cellTimeText(cell, 0) : cellText(cell, 0);
    }
    return 0;
}

}  // namespace

int nimboWinGetResources(ClientConn* conn, std::vector<std::string>& names) {
    ScopedQuery query(RESOURCE_MAX_ROWS);
    int status = query.select({col::RESC_NAME}, 0);
    if (status < 0) return status;
    return listFirstColumn(conn, query, names);
}

int nimboWinGetResourceGroups(ClientConn* conn, std::vector<std::string>& names) {
    ScopedQuery query(RESOURCE_MAX_ROWS);
    // This condition has no user value to insert, so it is added directly and not through where().
    int status = addQueryCondition(&query.inp.sqlCondInp, col::RESC_GROUP_NAME, COND_ANY_VALUE);
    if (status >= 0) status = query.select({col::RESC_GROUP_NAME}, 1);
    if (status < 0) return status;
    return listFirstColumn(conn, query, names);
}

// Members are appended and unfound fields are left alone, so the caller should pass a fresh
// record.
int nimboWinGetResourceInfo(ClientConn* conn, const std::string& name, nimboWinResourceInfo& info) {
    info.isGroup = false;
    info.name = name;
    bool isGroup = false;
    int status = fillGroupMembers(conn, name, info, isGroup);
    if (status < 0 || isGroup) return status;
    return fillResourceDetails(conn, name, info);
}
