#include "services/special_listing.h"

#include "core/error_codes.h"
#include "ops/coll_reader.h"
#include "ops/paths.h"
#include "ops/query.h"

namespace {

// Building a std::string from a null pointer is undefined, so null becomes empty text.
std::string text(const char* value) { return value != nullptr ? value : ""; }

std::string timeText(const char* catalogTime) {
    char out[TIME_LEN] = "";
    catalogTimeToText(catalogTime, out);
    return out;
}

nimboWinCollection collectionOf(const CollEnt& entry) {
    nimboWinCollection coll;
    coll.fullPath = text(entry.collName);
    coll.name = coll.fullPath.substr(coll.fullPath.rfind('/') + 1);
    coll.owner = text(entry.ownerName);
    char type[NAME_LEN] = "";
    // A negative result leaves collType empty, the mark of an ordinary collection.
    if (getSpecCollTypeStr(&entry.specColl, type) >= 0) coll.collType = type;
    return coll;
}

nimboWinDataobj dataobjOf(const CollEnt& entry, const std::string& collPath) {
    nimboWinDataobj obj;
    obj.name = text(entry.dataName);
    obj.parentColl = collPath;
    obj.owner = text(entry.ownerName);
    obj.size = entry.dataSize;
    obj.modifyTime = timeText(entry.modifyTime);
    obj.replNum = entry.replNum;
    obj.replStatus = entry.replStatus;
    obj.rescName = text(entry.resource);
    obj.rescGroup = text(entry.rescGrp);
    return obj;
}

bool isSpecial(const CollHandle& handle) {
    return handle.objStat != nullptr && handle.objStat->specColl != nullptr &&
           handle.objStat->specColl->collClass != NO_SPEC_COLL;
}

}  // namespace

int nimboWinReadSpecialCollection(ClientConn* conn, const std::string& collPath, std::vector<nimboWinCollection>* colls,
                                  std::vector<nimboWinDataobj>* objs) {
    CollHandle handle{};
    // A path that cannot be opened is no special collection either: the
    // caller's listing stands.
    int status = rclOpenCollection(conn, collPath.c_str(), LONG_METADATA_FG | NO_TRIM_REPL_FG, &handle);
    if (status < 0 || !isSpecial(handle)) status = CAT_NO_ROWS_FOUND;
    std::vector<nimboWinCollection> foundColls;
    std::vector<nimboWinDataobj> foundObjs;
    CollEnt entry{};
    while (status >= 0 && (status = rclReadCollection(conn, &handle, &entry)) >= 0) {
        if (entry.objType == COLL_OBJ_T)
            foundColls.push_back(collectionOf(entry));
        else if (entry.objType == DATA_OBJ_T)
            foundObjs.push_back(dataobjOf(entry, collPath));
    }
    const bool special = isSpecial(handle);
    releaseCollHandle(&handle);
    if (status != CAT_NO_ROWS_FOUND || !special) return status;
    if (colls != nullptr) *colls = std::move(foundColls);
    if (objs != nullptr) *objs = std::move(foundObjs);
    return 0;
}
