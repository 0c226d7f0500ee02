#include "services/reconnect.h"

#include "core/error_codes.h"
#include "core/login.h"
#include "core/msg.h"

bool nimboWinConnectionLost(int status) {
    if (status >= 0) return false;
    // A code may carry a system error number below the thousands.
    const int code = status - status % 1000;
    return code == SYS_HEADER_READ_LEN_ERR || code == SYS_HEADER_WRITE_LEN_ERR || code == SYS_READ_MSG_BODY_LEN_ERR;
}

ClientConn* nimboWinReconnect(const ClientConn& old, const std::string& password, int* status) {
    // Both bound this thread's waits until the login is done.
    ConnectTimeoutCap connectCap(RECONNECT_DEADLINE_SECONDS);
    ReadDeadline answerDeadline(RECONNECT_DEADLINE_SECONDS);
    RErrMsg error{};
    ClientConn* fresh = _rcConnect(old.host, old.portNum, old.proxyUser.userName, old.proxyUser.koltZone,
                                   old.clientUser.userName, old.clientUser.koltZone, &error, 0, 0);
    if (!fresh) {
        *status = error.status < 0 ? error.status : SYS_SOCK_OPEN_ERR;
        return nullptr;
    }
    *status = loginWithPassword(fresh, password.c_str());
    if (*status >= 0) return fresh;
    closeConnection(fresh);
    return nullptr;
}
