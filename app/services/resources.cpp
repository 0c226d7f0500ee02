#include "services/resources.h"

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "ops/query_columns.h"
#include "services/service_query.h"

namespace {

constexpr int RESOURCE_MAX_ROWS = 100;
constexpr int RESOURCE_INFO_MAX_ROWS = 5;

// Every value of the first reply column, over all pages.
int listFirstColumn(ClientConn* conn, ScopedQuery& query, std::vector<std::string>& names) {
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
        freeQueryOutput(&reply.out);
        return 0;
    }
    return status < 0 ? status : 0;
}

int fillGroupMembers(ClientConn* conn, const std::string& name, nimboWinResourceInfo& info, bool& isGroup) {
    ScopedQuery query(RESOURCE_MAX_ROWS);
    int status = query.where(col::RESC_GROUP_NAME, COND_EQUAL_LEFT, name);
    if (status >= 0) status = query.select({col::RESC_NAME}, 1);
    ScopedReply reply;
    if (status >= 0) status = firstPage(conn, query, reply);
    isGroup = false;
    if (status < 0 || reply.out == nullptr || reply.out->rowCnt <= 0) return status;
    SqlResult* members = getSqlResultByInx(reply.out, col::RESC_NAME);
    if (members == nullptr) return UNMATCHED_KEY_OR_INDEX;
    isGroup = true;
    info.isGroup = true;
    for (int row = 0; row < reply.out->rowCnt; ++row) info.members.push_back(cellText(members, row));
    return 0;
}

int fillResourceDetails(ClientConn* conn, const std::string& name, nimboWinResourceInfo& info) {
    ScopedQuery query(RESOURCE_INFO_MAX_ROWS);
    const std::initializer_list<int> columns = {col::RESC_ZONE,        col::RESC_TYPE,       col::RESC_CLASS,
                                                col::RESC_LOCATION,    col::RESC_VAULT_PATH, col::RESC_FREE_SPACE,
                                                col::RESC_STATUS,      col::RESC_INFO,       col::RESC_COMMENT,
                                                col::RESC_CREATE_TIME, col::RESC_MODIFY_TIME, col::RESC_ID};
    int status = query.where(col::RESC_NAME, COND_EQUAL_LEFT, name);
    if (status >= 0) status = query.select(columns, 1);
    ScopedReply reply;
    if (status >= 0) status = firstPage(conn, query, reply);
    if (status < 0 || reply.out == nullptr || reply.out->rowCnt <= 0) return status;
    if (reply.out->attriCnt < static_cast<int>(columns.size())) return UNMATCHED_KEY_OR_INDEX;
    const SqlResult* r = reply.out->sqlResult;
    info.zone = cellText(&r[0], 0);
    info.type = cellText(&r[1], 0);
    info.rescClass = cellText(&r[2], 0);
    info.location = cellText(&r[3], 0);
    info.vaultPath = cellText(&r[4], 0);
    info.freeSpace = cellText(&r[5], 0);
    info.status = cellText(&r[6], 0);
    info.info = cellText(&r[7], 0);
    info.comment = cellText(&r[8], 0);
    info.createTime = cellTimeText(&r[9], 0);
    info.modifyTime = cellTimeText(&r[10], 0);
    info.id = cellText(&r[11], 0);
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
    int status = addQueryCondition(&query.inp.sqlCondInp, col::RESC_GROUP_NAME, COND_ANY_VALUE);
    if (status >= 0) status = query.select({col::RESC_GROUP_NAME}, 1);
    if (status < 0) return status;
    return listFirstColumn(conn, query, names);
}

int nimboWinGetResourceInfo(ClientConn* conn, const std::string& name, nimboWinResourceInfo& info) {
    info.isGroup = false;
    info.name = name;
    bool isGroup = false;
    int status = fillGroupMembers(conn, name, info, isGroup);
    if (status < 0 || isGroup) return status;
    return fillResourceDetails(conn, name, info);
}
