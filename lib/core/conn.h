#pragma once

#include <netinet/in.h>

#include "core/records.h"

// One open connection to a server: TCP socket, the startup exchange and the
// state kept between API calls.

// Progress of the transfers of one connection, filled by the transfer
// operations and read by the process-wide progress hook.
struct ProgressState {
    int kind;
    int phase;  // 0 a file starts, 1 bytes of the current file moved
    nimboLong filesTotal;
    nimboLong bytesTotal;
    nimboLong filesDone;
    nimboLong bytesDone;
    char currentFile[MAX_NAME_LEN];
    nimboLong currentSize;
    nimboLong currentDone;
};

struct ClientConn {
    int nimboProt;  // PROT_NATIVE or PROT_XML for API records
    char host[NAME_LEN];
    int sock;
    int portNum;
    int authenticated;  // 1 once a login has succeeded
    sockaddr_in localAddr;
    sockaddr_in remoteAddr;
    UserInfo proxyUser;      // the user who authenticates
    UserInfo clientUser;     // the user on whose behalf requests run
    Version* serverVersion;  // owned
    RError* errorStack;      // error stack of the last reply, owned
    TransStat transStat;
    int lastApiRow;  // apiTable row of the last request
    int windowSize;  // requested TCP buffer size, 0 for the default
    ProgressState progressState;
};

inline constexpr const char* KOLT_REL_VERSION = "kolt2.3";
inline constexpr const char* KOLT_API_VERSION = "d";

inline constexpr int DEFAULT_WINDOW_SIZE = 1048576;
inline constexpr int MIN_WINDOW_SIZE = 16384;
inline constexpr int MAX_WINDOW_SIZE = 16777216;
inline constexpr int MAX_CONN_RETRY_CNT = 3;
inline constexpr int CONNECT_SLEEP_TIME_US = 200000;
inline constexpr int MAX_VERSION_BODY_LEN = 792;
// A server silent this long in the middle of an exchange is taken as gone:
// reads then fail instead of waiting for ever.
inline constexpr int DEFAULT_REPLY_TIMEOUT_SECONDS = 600;
// And one that takes longer than this to send a whole reply, even a byte at
// a time, is given up as well.
inline constexpr int DEFAULT_REPLY_DEADLINE_SECONDS = 600;

// Environment variables that adjust a connection.
inline constexpr const char* NIMBO_PROT_ENV = "nimboProt";
inline constexpr const char* CLIENT_USER_NAME_ENV = "clientUserName";
inline constexpr const char* CLIENT_ZONE_ENV = "clientKoltZine";

// Connects and exchanges the startup record and the version reply. On
// failure returns null and fills *errMsg (zeroed on entry) with the status and
// "_rcConnect: setRhostInfo failed\n" or "_rcConnect: connectToRhost failed\n".
ClientConn* openConnection(const char* koltHost, int koltPort, const char* userName, const char* koltZone,
                           int reconnFlag, RErrMsg* errMsg);

// As openConnection, with the client user and zone given separately (null:
// from the environment, else the proxy values).
ClientConn* _rcConnect(const char* koltHost, int koltPort, const char* proxyUserName, const char* proxyKoltZone,
                       const char* clientUserName, const char* clientKoltZone, RErrMsg* errMsg, int connectCnt,
                       int reconnFlag);

// Sends "KOLT_DISCONNECT", closes the socket and frees the connection. A null
// connection is accepted.
int closeConnection(ClientConn* conn);

// Steps of _rcConnect, usable on their own.
int setUserInfo(ClientConn* conn, const char* proxyUserName, const char* proxyKoltZone, const char* clientUserName,
                const char* clientKoltZone);
int setRhostInfo(ClientConn* conn, const char* koltHost, int koltPort);
int setSockAddr(sockaddr_in* remoteAddr, const char* koltHost, int koltPort);
int connectToRhost(ClientConn* conn, int connectCnt, int reconnFlag);
int setLocalAddr(int sock, sockaddr_in* localAddr);
int sendStartupPack(ClientConn* conn, int connectCnt, int reconnFlag);

// Opens a TCP socket to the address (3 attempts, 200 ms apart) and sets the
// socket options. Returns the socket, USER_SOCK_OPEN_ERR minus errno,
// USER_SOCK_CONNECT_ERR minus ECONNREFUSED when every attempt was refused, or
// USER_SOCK_CONNECT_TIMEDOUT.
int connectToRhostWithRaddr(const sockaddr_in* remoteAddr, int windowSize);

// A second TCP connection for a parallel transfer stream; sends the cookie
// as 4 bytes big-endian. Returns the socket or a negative status.
int connectToRhostPortal(const char* portalHost, int portalPort, int cookie, int windowSize);

// Buffer sizes (window size clamped to 16 KiB..16 MiB, <= 0 for 1 MiB) and
// TCP no-delay. Returns 0, or for the last failing option USER_SOCK_OPEN_ERR
// minus errno; the socket stays usable.
int koltSetSockOpt(int sock, int windowSize);

// Seconds a read on a new connection waits for the server (process-wide; 0
// waits for ever). Applies to connections opened afterwards.
void setReplyTimeout(int seconds);
int getReplyTimeout();
// Seconds the whole of one reply may take from the moment the client waits
// for it (process-wide; 0 sets no deadline). Applies to replies read
// afterwards, on any connection.
void setReplyDeadline(int seconds);
int getReplyDeadline();
// Seconds one connection attempt may take before it counts as timed out
// (process-wide; 0, the default, leaves it to the system).
void setConnectTimeout(int seconds);
// While it lives, each connect attempt of the calling thread gives up after
// seconds at most (a shorter process-wide setting still holds).
class ConnectTimeoutCap {
public:
    explicit ConnectTimeoutCap(int seconds);
    ~ConnectTimeoutCap();
    ConnectTimeoutCap(const ConnectTimeoutCap&) = delete;
    ConnectTimeoutCap& operator=(const ConnectTimeoutCap&) = delete;

private:
    int saved_;
};

// Reads the version reply; *myVersion receives a new record (free with free()).
int readVersion(int sock, Version** myVersion);
