/*
 * Reads and changes permissions on collections and data objects, and lists the users of a zone,
 * over the caller's connection. A data object's path is first resolved to a catalogue id, which
 * then keys its permission query; a collection is queried by its path directly. Both readers
 * append to the caller's lists without clearing them, entry i of each list belonging to the same
 * row, and pass permission names through one translation.
 */
#include "services/access.h"

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/record_free.h"
#include "ops/paths.h"
#include "ops/query_columns.h"
#include "services/browse.h"
#include "services/service_query.h"

std::string nimboWinPermissionName(const std::string& catalogueName) {
    // The match is exact and case-sensitive; other names, such as "own", pass through unchanged.
    // Only the readers use this mapping: nimboWinModifyAccess sends its permission text as given.
    if (catalogueName == "read object") return "read";
    if (catalogueName == "modify object") return "write";
    return catalogueName;
}

int nimboWinModifyAccess(ClientConn* conn, const std::string& zone, const std::string& userName,
                         const std::string& permission, const std::string& path, bool recursive) {
    // The input structure holds pointers to writable text, so the const arguments are copied
    // first. These locals must stay alive and unmodified until the call returns.
    std::string level = permission, user = userName, zoneText = zone, pathText = path;
    modAccessControlInp inp{};
    inp.recursiveFlag = recursive ? 1 : 0;
    inp.accessLevel = level.data();
    inp.userName = user.data();
    inp.zone = zoneText.data();
    inp.path = pathText.data();
    return apiModAccessControl(conn, &inp);
}

int nimboWinGetDataId(ClientConn* conn, const std::string& path, std::string& dataId) {
    koltPath objPath{};
    // A path of exactly MAX_NAME_LEN characters is refused too, because the terminator needs a
    // place in the buffer.
    if (path.size() >= MAX_NAME_LEN) return USER_STRLEN_TOOLONG;
    rstrcpy(objPath.outPath, path.c_str(), MAX_NAME_LEN);
    int status = getPathObjType(conn, &objPath);
    // A failed lookup leaves the caller's id as it was. The text is copied out before the path
    // structure is cleared.
    if (status >= 0) dataId = objPath.dataId;
    clearKoltPath(&objPath);
    return status < 0 ? status : 0;
}

int nimboWinGetCollectionAccess(ClientConn* conn, const std::string& collPath, std::vector<std::string>& users,
                                std::vector<std::string>& zones, std::vector<std::string>& permissions) {
    ScopedReply reply;
    int status = queryCollectionAccess(conn, collPath.c_str(), &reply.out);
    if (status < 0) return status;
    if (reply.out == nullptr) return 0;
    const SqlResult* user = getSqlResultByInx(reply.out, COL_COLL_USER_NAME);
    const SqlResult* zone = getSqlResultByInx(reply.out, COL_COLL_USER_ZONE);
    const SqlResult* access = getSqlResultByInx(reply.out, COL_COLL_ACCESS_NAME);
    // Every column is checked before the first append, so a missing one cannot leave the lists
    // with unequal lengths.
    if (user == nullptr || zone == nullptr || access == nullptr) return UNMATCHED_KEY_OR_INDEX;
    for (int row = 0; row < reply.out->rowCnt; ++row) {
        users.push_back(cellText(user, row));
        zones.push_back(cellText(zone, row));
        permissions.push_back(nimboWinPermissionName(cellText(access, row)));
    }
    return 0;
}

int nimboWinGetDataAccess(ClientConn* conn, const std::string& dataPath, std::vector<std::string>& users,
                          std::vector<std::string>& permissions) {
    std::string dataId;
    int status = nimboWinGetDataId(conn, dataPath, dataId);
    if (status < 0) return status;
    ScopedReply reply;
    status = queryDataAccess(conn, dataId.c_str(), &reply.out);
    if (status < 0) return status;
    if (reply.out == nullptr) return 0;
    const SqlResult* user = getSqlResultByInx(reply.out, COL_USER_NAME);
    const SqlResult* access = getSqlResultByInx(reply.out, COL_DATA_ACCESS_NAME);
    if (user == nullptr || access == nullptr) return UNMATCHED_KEY_OR_INDEX;
    for (int row = 0; row < reply.out->rowCnt; ++row) {
        users.push_back(cellText(user, row));
        permissions.push_back(nimboWinPermissionName(cellText(access, row)));
    }
    return 0;
}

int nimboWinGetUsersInZone(ClientConn* conn, const std::string& zone, std::vector<std::string>& users) {
    std::vector<nimboWinCollection> homes;
    // For zone "demo" the parent is "/demo/home", and a child "/demo/home/ann" yields the user
    // "ann".
    int status = nimboWinGetChildCollections(conn, "/" + zone + "/home", homes);
    if (status < 0) return status;
    for (const nimboWinCollection& home : homes) users.push_back(home.name);
    return 0;
}
