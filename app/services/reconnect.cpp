#include "services/reconnect.h"

#include <openssl/crypto.h>

#include <utility>

#include "core/error_codes.h"
#include "core/login.h"
#include "core/msg.h"

bool nimboWinConnectionLost(int status) {
    if (status >= 0) return false;
    // A code may carry a system error number below the thousands.
    const int code = status - status % 1000;
    return code == SYS_HEADER_READ_LEN_ERR || code == SYS_HEADER_WRITE_LEN_ERR || code == SYS_READ_MSG_BODY_LEN_ERR;
}

SessionLogin::SessionLogin(const ClientConn& conn, std::string pw)
    : host(conn.host),
      port(conn.portNum),
      proxyUser(conn.proxyUser.userName),
      proxyZone(conn.proxyUser.koltZone),
      clientUser(conn.clientUser.userName),
      clientZone(conn.clientUser.koltZone),
      password(std::move(pw)) {}

SessionLogin& SessionLogin::operator=(const SessionLogin& other) {
    if (this == &other) return *this;
    OPENSSL_cleanse(password.data(), password.size());
    host = other.host;
    port = other.port;
    proxyUser = other.proxyUser;
    proxyZone = other.proxyZone;
    clientUser = other.clientUser;
    clientZone = other.clientZone;
    password = other.password;
    return *this;
}

SessionLogin::~SessionLogin() { OPENSSL_cleanse(password.data(), password.size()); }

ClientConn* nimboWinConnectSession(const SessionLogin& login, int* status) {
    // Both bound this thread's waits until the login is done.
    ConnectTimeoutCap connectCap(RECONNECT_DEADLINE_SECONDS);
    ReadDeadline answerDeadline(RECONNECT_DEADLINE_SECONDS);
    RErrMsg error{};
    ClientConn* fresh = _rcConnect(login.host.c_str(), login.port, login.proxyUser.c_str(), login.proxyZone.c_str(),
                                   login.clientUser.c_str(), login.clientZone.c_str(), &error, 0, 0);
    if (!fresh) {
        *status = error.status < 0 ? error.status : SYS_SOCK_OPEN_ERR;
        return nullptr;
    }
    *status = loginWithPassword(fresh, login.password.c_str());
    if (*status >= 0) return fresh;
    closeConnection(fresh);
    return nullptr;
}

ClientConn* nimboWinReconnect(const ClientConn& old, const std::string& password, int* status) {
    return nimboWinConnectSession(SessionLogin(old, password), status);
}
