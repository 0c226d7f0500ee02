#include "services/sysmeta.h"

#include <memory>

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "ops/query_columns.h"
#include "services/query_build.h"
#include "services/service_query.h"

namespace {

constexpr int SYSMETA_MAX_ROWS = 50;

const std::vector<int> sysmetaColumns = {
    COL_DATA_REPL_NUM,   col::DATA_VERSION, COL_DATA_SIZE,        COL_D_RESC_GROUP_NAME, COL_D_RESC_NAME,
    COL_D_DATA_PATH,     COL_D_OWNER_NAME,  col::DATA_OWNER_ZONE, COL_D_REPL_STATUS,     col::DATA_STATUS,
    COL_D_DATA_CHECKSUM, col::DATA_EXPIRY,  col::DATA_COMMENTS,   col::DATA_CREATE_TIME, COL_D_MODIFY_TIME,
    COL_D_DATA_ID,       col::RESC_LOCATION};

// Each row adds one entry to every list, so index i means the same replica in all of them. Single
// fields are overwritten, so the last row's value remains.
void fillRow(const GenQueryOut& page, int row, nimboWinSystemMetadata& meta) {
    const SqlResult* r = page.sqlResult;
    meta.replNums.push_back(cellText(&r[0], row));
    meta.version = cellText(&r[1], row);
    meta.size = cellText(&r[2], row);
    meta.rescGroups.push_back(cellText(&r[3], row));
    meta.rescNames.push_back(cellText(&r[4], row));
    meta.physicalPaths.push_back(cellText(&r[5], row));
    meta.owner = cellText(&r[6], row);
    meta.zone = cellText(&r[7], row);
    meta.replStatuses.push_back(cellText(&r[8], row));
    meta.status = cellText(&r[9], row);
    meta.checksum = cellText(&r[10], row);
    meta.expiry = cellText(&r[11], row);
    meta.comments = cellText(&r[12], row);
    meta.createTimes.push_back(cellTimeText(&r[13], row));
    meta.modifyTimes.push_back(cellTimeText(&r[14], row));
    meta.id = cellText(&r[15], row);
    meta.rescHosts.push_back(cellText(&r[16], row));
}

}  // namespace

int nimboWinGetSystemMetadata(ClientConn* conn, const std::string& collPath, const std::string& dataName,
                              nimboWinSystemMetadata& meta) {
    // Set before the query, so both names are present even when no row is found.
    meta.collPath = collPath;
    meta.dataName = dataName;
    GenQueryInp* query = nimboWinBuildQuery(sysmetaColumns, {COL_COLL_NAME, COL_DATA_NAME}, {collPath, dataName});
    if (query == nullptr) return -1;
    query->maxRows = SYSMETA_MAX_ROWS;
    query->continueInx = 0;
    ScopedReply reply;
    int status = rcGenQuery(conn, query, &reply.out);
    // Freed before the status is examined, so none of the returns below has to do it.
    nimboWinFreeQuery(2, query);
    if (status == CAT_NO_ROWS_FOUND) return 0;
    if (status < 0) return status;
    if (reply.out == nullptr) return 0;
    // Guards the fixed indexes in fillRow.
    if (reply.out->attriCnt < static_cast<int>(sysmetaColumns.size())) return UNMATCHED_KEY_OR_INDEX;
    for (int row = 0; row < reply.out->rowCnt; ++row) fillRow(*reply.out, row, meta);
    return 0;
}
