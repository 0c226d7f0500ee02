#include "services/account.h"

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/scramble.h"
#include "ops/query_columns.h"
#include "ops/trash.h"
#include "services/helpers.h"
#include "services/service_query.h"

namespace {

constexpr int USER_INFO_MAX_ROWS = 50;
constexpr int USER_GROUPS_MAX_ROWS = 200;

int fillUserRecord(ClientConn* conn, const std::string& userName, nimboWinUserInfo& info, bool& found) {
    found = false;
    ScopedQuery query(USER_INFO_MAX_ROWS);
    int status = query.where(COL_USER_NAME, COND_EQUAL_LEFT, userName);
    if (status >= 0)
        status = query.select({COL_USER_NAME, col::USER_ID, col::USER_TYPE, COL_USER_ZONE, col::USER_INFO,
                               col::USER_COMMENT, col::USER_CREATE_TIME, col::USER_MODIFY_TIME},
                              1);
    ScopedReply reply;
    if (status >= 0) status = rcGenQuery(conn, &query.inp, &reply.out);
    if (status == CAT_NO_ROWS_FOUND) return 0;
    if (status < 0) return status;
    if (reply.out == nullptr || reply.out->rowCnt <= 0) return 0;
    const int columns[] = {col::USER_ID,      col::USER_TYPE,        COL_USER_ZONE,        col::USER_INFO,
                           col::USER_COMMENT, col::USER_CREATE_TIME, col::USER_MODIFY_TIME};
    const SqlResult* r[7];
    for (int i = 0; i < 7; ++i) {
        r[i] = getSqlResultByInx(reply.out, columns[i]);
        if (r[i] == nullptr) return UNMATCHED_KEY_OR_INDEX;
    }
    info.userName = userName;
    info.id = cellText(r[0], 0);
    info.type = cellText(r[1], 0);
    info.zone = cellText(r[2], 0);
    info.info = cellText(r[3], 0);
    info.comment = cellText(r[4], 0);
    info.createTime = cellTimeText(r[5], 0);
    info.modifyTime = cellTimeText(r[6], 0);
    found = true;
    return 0;
}

int fillUserGroups(ClientConn* conn, const std::string& userName, nimboWinUserInfo& info) {
    ScopedQuery query(USER_GROUPS_MAX_ROWS);
    int status = query.where(COL_USER_NAME, COND_EQUAL_LEFT, userName);
    if (status >= 0) status = query.select({col::USER_GROUP_NAME}, 1);
    ScopedReply reply;
    if (status >= 0) status = rcGenQuery(conn, &query.inp, &reply.out);
    if (status == CAT_NO_ROWS_FOUND) return 0;
    if (status < 0) return status;
    if (reply.out == nullptr) return 0;
    const SqlResult* groups = getSqlResultByInx(reply.out, col::USER_GROUP_NAME);
    if (groups == nullptr) return UNMATCHED_KEY_OR_INDEX;
    // Groups are appended, so a structure that is reused for a second lookup keeps the earlier
    // names.
    for (int row = 0; row < reply.out->rowCnt; ++row) info.groups.push_back(cellText(groups, row));
    return 0;
}

}  // namespace

int nimboWinGetUserInfo(ClientConn* conn, const std::string& userName, nimboWinUserInfo& info) {
    bool found = false;
    int status = fillUserRecord(conn, userName, info, found);
    // For an unknown user status is 0 here, so the caller gets success with an untouched record
    // and no group query is sent.
    if (status < 0 || !found) return status;
    return fillUserGroups(conn, userName, info);
}

int nimboWinChangePassword(ClientConn* conn, const std::string& oldPassword, const std::string& newPassword) {
    // A longer password is refused rather than cut, so that the user never
    // ends up with a password other than the one typed.
    if (newPassword.empty()) return NO_PASSWORD_ENTERED;
    if (newPassword.size() > MAX_PASSWORD_LEN) return PASSWORD_EXCEEDS_MAX_SIZE;
    // One place more than the longest accepted password, for the terminator; the size check above
    // has to come first.
    char scrambled[MAX_PASSWORD_LEN + 1] = "";
    scramblePasswordForChange(newPassword.c_str(), oldPassword.c_str(), scrambled);
    // The request fields point to writable text, hence local arrays instead of literals. Unused
    // arguments share one empty string, so none of the ten pointers is null.
    char empty[] = "";
    char arg0[] = "userpw";
    char arg2[] = "password";
    userAdminInp inp{};
    inp.arg0 = arg0;
    // The name comes from the connection, so this call can change only the password of the user it
    // is connected as.
    inp.arg1 = conn->clientUser.userName;
    inp.arg2 = arg2;
    inp.arg3 = scrambled;
    inp.arg4 = inp.arg5 = inp.arg6 = inp.arg7 = inp.arg8 = inp.arg9 = empty;
    return apiUserAdmin(conn, &inp);
}

int nimboWinCleanTrash(ClientConn* conn) {
    koltEnv env;
    nimboWinMakeEnv(conn, &env);
    koltArgs args{};
    koltPathInp pathInp{};
    // The path input stays empty, so no particular path is named to the utility. It is cleared
    // afterwards whether or not the call succeeded.
    int status = rmtrashUtil(conn, &env, &args, &pathInp);
    clearKoltPathInp(&pathInp);
    return status;
}
