/*
 * Opens, sets up and closes TCP connections to a server, and opens bare portal sockets that start
 * with a cookie. openConnection leads through _rcConnect, which fills a zeroed ClientConn,
 * resolves the host and calls connectToRhost; that one connects with retries, sends the startup
 * pack and reads the server's version before the connection is handed out. Time limits are shared
 * by the whole process, with a cap per thread on the connect time. System errors are folded into
 * the status as a negative base code minus errno.
 */
#include "core/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/msg.h"
#include "core/platform.h"
#include "core/record_free.h"

namespace {

// Keeps the number taken off a base code below 1000, so that the base can still be recognised.
// With errno 111 the status is the base minus 111; a value outside 1 to 999 takes nothing off.
int sysErrOf(int err) { return (err > 0 && err < 1000) ? err : 0; }

void pauseBeforeRetry() {
    timeval tv{};
    tv.tv_sec = 0;
    tv.tv_usec = CONNECT_SLEEP_TIME_US;
    // Without descriptors select is only a sleep. A signal ends it early with EINTR, and on Linux
    // tv then holds the time left, so the pause goes on and is not begun anew.
    while (select(0, nullptr, nullptr, nullptr, &tv) < 0 && errno == EINTR) {
    }
}

int openTcpSocket() {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    // Tried once more before giving up; the errno reported below is that of the second try.
    if (sock < 0) sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        int err = errno;
        writeLog(LOG_NOTICE, "connectToRhostWithRaddr() - socket() failed: errno=%d", err);
        return USER_SOCK_OPEN_ERR - sysErrOf(err);
    }
    return sock;
}

// 0 means no limit of our own: connect then blocks until the system gives up.
std::atomic<int> connectTimeoutSeconds{0};
// Holds for the calling thread only and is set through ConnectTimeoutCap; 0 or less means no cap.
thread_local int threadConnectCap = 0;

// Gives the smaller of the limits that are set. A global limit of 10 with a cap of 3 gives 3, and
// so does a global 0 with a cap of 3, because 0 stands for no limit and not for the shortest one.
int connectTimeoutNow() {
    const int global = connectTimeoutSeconds;
    if (threadConnectCap <= 0) return global;
    return global > 0 && global < threadConnectCap ? global : threadConnectCap;
}

// A connect that gives up after the set time: the socket is non-blocking
// while it waits, blocking again afterwards.
int connectWithin(int sock, const sockaddr_in* remoteAddr, int seconds) {
    const int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
    int rc = connect(sock, reinterpret_cast<const sockaddr*>(remoteAddr), sizeof(*remoteAddr));
    // EINPROGRESS is the normal answer of a non-blocking connect, and after EINTR the attempt goes
    // on as well. In both cases the socket becomes writable once the outcome is known.
    if (rc < 0 && (errno == EINPROGRESS || errno == EINTR)) {
        pollfd watch{sock, POLLOUT, 0};
        int n;
        while ((n = poll(&watch, 1, seconds * 1000)) < 0 && errno == EINTR) {
        }
        // Writable does not mean connected: SO_ERROR holds the real outcome, for example
        // ECONNREFUSED. A poll result of 0 means that the time ran out and is turned into
        // ETIMEDOUT.
        int soErr = 0;
        socklen_t len = sizeof(soErr);
        if (n == 0)
            soErr = ETIMEDOUT;
        else if (n < 0 || getsockopt(sock, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0)
            soErr = errno;
        rc = soErr == 0 ? 0 : -1;
        errno = soErr;
    }
    // fcntl may overwrite errno, which connectToRhostWithRaddr still reads to tell a refusal from
    // other failures.
    const int saved = errno;
    fcntl(sock, F_SETFL, flags);
    errno = saved;
    return rc;
}

// Makes one attempt on a fresh socket, through connectWithin when a time limit is set and as a
// plain blocking connect otherwise. Returns 0 when connected and a negative value when not.
int connectOnce(int sock, const sockaddr_in* remoteAddr) {
    if (const int seconds = connectTimeoutNow(); seconds > 0) return connectWithin(sock, remoteAddr, seconds);
    int rc = connect(sock, reinterpret_cast<const sockaddr*>(remoteAddr), sizeof(*remoteAddr));
    if (rc < 0 && errno == EINTR) {
        // The connection goes on in the background; wait for its outcome.
        fd_set wset;
        FD_ZERO(&wset);
        FD_SET(sock, &wset);
        while ((rc = select(sock + 1, nullptr, &wset, nullptr, nullptr)) < 0 && errno == EINTR) {
        }
        int soErr = 0;
        socklen_t len = sizeof(soErr);
        if (rc < 0 || getsockopt(sock, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0 || soErr != 0) return -1;
        return 0;
    }
    return rc;
}

// Takes the first of the given value, the environment variable and the fallback that is not null.
// An empty string counts as a value and hides the ones after it. When all three are null dest
// keeps its content, which is an empty string in a connection fresh from calloc.
void setEnvOrDefault(char* dest, const char* given, const char* envName, const char* fallback) {
    const char* value = given;
    if (value == nullptr) value = std::getenv(envName);
    if (value == nullptr) value = fallback;
    if (value != nullptr) rstrcpy(dest, value, NAME_LEN);
}

int protocolFromEnv() {
    const char* text = std::getenv(NIMBO_PROT_ENV);
    if (text == nullptr) return PROT_NATIVE;
    // atoi gives 0 for text that does not start with a number, so such text selects the native
    // protocol without a notice, while 2 is reported and replaced.
    int prot = std::atoi(text);
    if (prot != PROT_NATIVE && prot != PROT_XML) {
        writeLog(LOG_NOTICE, "%s=%s is not a protocol (0 or 1), using %d", NIMBO_PROT_ENV, text, PROT_NATIVE);
        return PROT_NATIVE;
    }
    return prot;
}

void fillConnectError(RErrMsg* errMsg, int status, const char* text) {
    if (errMsg == nullptr) return;
    errMsg->status = status;
    rstrcpy(errMsg->msg, text, ERR_MSG_LEN);
}

// Frees the connection with what it owns: the socket, the error stack and the version record. A
// connection without a socket must hold a negative sock, since 0 is a valid descriptor and would
// be closed; _rcConnect therefore sets -1 right after calloc.
void releaseConn(ClientConn* conn) {
    if (conn->sock >= 0) close(conn->sock);
    freeRecord(conn->errorStack);
    freeRecord(conn->serverVersion);
    std::free(conn);
}

}  // namespace

int setUserInfo(ClientConn* conn, const char* proxyUserName, const char* proxyKoltZone, const char* clientUserName,
                const char* clientKoltZone) {
    if (proxyUserName != nullptr) rstrcpy(conn->proxyUser.userName, proxyUserName, NAME_LEN);
    if (proxyKoltZone != nullptr) rstrcpy(conn->proxyUser.koltZone, proxyKoltZone, NAME_LEN);
    // The client user falls back to the proxy user when neither the argument nor the environment
    // names one. openConnection passes null for both client fields and relies on this.
    setEnvOrDefault(conn->clientUser.userName, clientUserName, CLIENT_USER_NAME_ENV, proxyUserName);
    setEnvOrDefault(conn->clientUser.koltZone, clientKoltZone, CLIENT_ZONE_ENV, proxyKoltZone);
    return 0;
}

int setSockAddr(sockaddr_in* remoteAddr, const char* koltHost, int koltPort) {
    if (koltPort <= 0 || koltPort > 65535) {
        writeLog(LOG_ERROR, "setSockAddr: port %d of %s out of range", koltPort, koltHost);
        return USER_SOCK_CONNECT_ERR;
    }
    addrinfo hints{};
    // Only IPv4 is asked for, because the result is copied into a sockaddr_in.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(koltHost, nullptr, &hints, &result);
    if (rc != 0 || result == nullptr || result->ai_family != AF_INET) {
        // errno holds the cause only for EAI_SYSTEM; the other getaddrinfo codes are not errno
        // values and are left out of the status. It is read before freeaddrinfo and the log call,
        // which could change it.
        int err = (rc == EAI_SYSTEM) ? errno : 0;
        if (result != nullptr) freeaddrinfo(result);
        writeLog(LOG_ERROR, "unknown hostname: %s", koltHost);
        return USER_KOLT_HOSTNAME_ERR - sysErrOf(err);
    }
    std::memset(remoteAddr, 0, sizeof(*remoteAddr));
    std::memcpy(remoteAddr, result->ai_addr, sizeof(*remoteAddr));
    remoteAddr->sin_family = AF_INET;
    // getaddrinfo was given no service, so the address comes without a port; it is added here in
    // network byte order.
    remoteAddr->sin_port = htons(static_cast<uint16_t>(koltPort));
    freeaddrinfo(result);
    return 0;
}

int setRhostInfo(ClientConn* conn, const char* koltHost, int koltPort) {
    if (koltHost == nullptr || koltHost[0] == '\0') return USER_KOLT_HOST_EMPTY;
    if (rstrcpy(conn->host, koltHost, NAME_LEN) == nullptr) return USER_KOLT_HOSTNAME_ERR;
    conn->portNum = koltPort;
    return setSockAddr(&conn->remoteAddr, koltHost, koltPort);
}

namespace {
// koltSetSockOpt puts the timeout on a socket when it is set up, so a later change does not reach
// sockets already connected. The deadline is read at the start of each reply, so a change applies
// from the next one on. Both are atomic, as one thread may set them while others read.
std::atomic<int> replyTimeoutSeconds{DEFAULT_REPLY_TIMEOUT_SECONDS};
std::atomic<int> replyDeadlineSeconds{DEFAULT_REPLY_DEADLINE_SECONDS};
}  // namespace

void setReplyDeadline(int seconds) { replyDeadlineSeconds = seconds < 0 ? 0 : seconds; }

int getReplyDeadline() { return replyDeadlineSeconds; }

// 0 ends up in SO_RCVTIMEO, where it means waiting without a limit.
void setReplyTimeout(int seconds) { replyTimeoutSeconds = seconds < 0 ? 0 : seconds; }

int getReplyTimeout() { return replyTimeoutSeconds; }

void setConnectTimeout(int seconds) { connectTimeoutSeconds = seconds < 0 ? 0 : seconds; }

// Sets the cap for this thread until the object goes out of scope, when the former value returns.
// An inner cap replaces the outer one and does not tighten it: 5 inside 2 allows 5 seconds until
// the inner object ends. Creation and destruction must happen on the same thread.
ConnectTimeoutCap::ConnectTimeoutCap(int seconds) : saved_(threadConnectCap) { threadConnectCap = seconds; }

ConnectTimeoutCap::~ConnectTimeoutCap() { threadConnectCap = saved_; }

int koltSetSockOpt(int sock, int windowSize) {
    // Zero or less asks for the default size, while other sizes are brought into the range from
    // MIN_WINDOW_SIZE to MAX_WINDOW_SIZE with a notice.
    if (windowSize <= 0) {
        windowSize = DEFAULT_WINDOW_SIZE;
    } else if (windowSize < MIN_WINDOW_SIZE) {
        writeLog(LOG_NOTICE, "koltSetSockOpt: the input windowSize %d is too small, default to %d", windowSize,
                 MIN_WINDOW_SIZE);
        windowSize = MIN_WINDOW_SIZE;
    } else if (windowSize > MAX_WINDOW_SIZE) {
        writeLog(LOG_NOTICE, "koltSetSockOpt: the input windowSize %d is too large, default to %d", windowSize,
                 MAX_WINDOW_SIZE);
        windowSize = MAX_WINDOW_SIZE;
    }
    const struct {
        int level;
        int name;
        int value;
    } options[] = {
        {SOL_SOCKET, SO_SNDBUF, windowSize},
        {SOL_SOCKET, SO_RCVBUF, windowSize},
        {IPPROTO_TCP, TCP_NODELAY, 1},
    };
    int status = 0;
    // A failing option does not stop the ones after it, and the status returned is that of the
    // last failure. connectToRhostWithRaddr ignores it, so a buffer size the system refuses does
    // not cost the connection.
    for (const auto& option : options) {
        if (setsockopt(sock, option.level, option.name, &option.value, sizeof(option.value)) < 0) {
            status = USER_SOCK_OPEN_ERR - sysErrOf(errno);
        }
    }
    timeval timeout{getReplyTimeout(), 0};
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) < 0) {
        status = USER_SOCK_OPEN_ERR - sysErrOf(errno);
    }
    return status;
}

// Returns a connected socket, which the caller must close, or a negative status. Failed connects
// are repeated after a pause, up to MAX_CONN_RETRY_CNT attempts, but a socket that cannot be
// opened ends the loop at once.
int connectToRhostWithRaddr(const sockaddr_in* remoteAddr, int windowSize) {
    // A socket whose connect failed is not reused: each attempt gets a new one.
    bool everyAttemptRefused = true;
    for (int attempt = 0; attempt < MAX_CONN_RETRY_CNT; attempt++) {
        int sock = openTcpSocket();
        if (sock < 0) return sock;
        if (connectOnce(sock, remoteAddr) == 0) {
            koltSetSockOpt(sock, windowSize);
            return sock;
        }
        // errno has to be read before close, which may overwrite it. A single failure of another
        // kind settles the flag: refused, timed out, refused ends as USER_SOCK_CONNECT_TIMEDOUT.
        everyAttemptRefused = everyAttemptRefused && errno == ECONNREFUSED;
        close(sock);
        pauseBeforeRetry();
    }
    // A refusal is an answer (nothing listens there), not a time-out.
    return everyAttemptRefused ? USER_SOCK_CONNECT_ERR - ECONNREFUSED : USER_SOCK_CONNECT_TIMEDOUT;
}

int setLocalAddr(int sock, sockaddr_in* localAddr) {
    socklen_t len = sizeof(*localAddr);
    if (getsockname(sock, reinterpret_cast<sockaddr*>(localAddr), &len) < 0) {
        writeLog(LOG_NOTICE, "setLocalAddr() -- getsockname() failed: errno=%d", errno);
        return USER_SOCK_CONNECT_ERR - sysErrOf(errno);
    }
    return 0;
}

namespace {

int setRemoteAddr(int sock, sockaddr_in* remoteAddr) {
    socklen_t len = sizeof(*remoteAddr);
    if (getpeername(sock, reinterpret_cast<sockaddr*>(remoteAddr), &len) < 0) {
        writeLog(LOG_NOTICE, "setLocalAddr() -- getpeername() failed: errno=%d", errno);
        return USER_SOCK_CONNECT_ERR - sysErrOf(errno);
    }
    return 0;
}

}  // namespace

int sendStartupPack(ClientConn* conn, int connectCnt, int reconnFlag) {
    StartupPack startupPack;
    // Clears the whole structure, so that fields not set below are defined when it is packed.
    std::memset(&startupPack, 0, sizeof(startupPack));
    startupPack.nimboProt = conn->nimboProt;
    startupPack.reconnFlag = reconnFlag;
    startupPack.connectCnt = connectCnt;
    rstrcpy(startupPack.proxyUser, conn->proxyUser.userName, NAME_LEN);
    rstrcpy(startupPack.proxyRcatZone, conn->proxyUser.koltZone, NAME_LEN);
    rstrcpy(startupPack.clientUser, conn->clientUser.userName, NAME_LEN);
    rstrcpy(startupPack.clientRcatZone, conn->clientUser.koltZone, NAME_LEN);
    rstrcpy(startupPack.relVersion, KOLT_REL_VERSION, NAME_LEN);
    rstrcpy(startupPack.apiVersion, KOLT_API_VERSION, NAME_LEN);

    BytesBuf* packed = nullptr;
    // This pack tells the server which protocol the client chose, so it has to travel in a fixed
    // one itself, XML. The version reply is read as XML too; conn->nimboProt counts only from the
    // API requests on.
    int status = packStruct(&startupPack, &packed, "StartupPack_PI", nullptr, 0, PROT_XML);
    if (status < 0) {
        writeLog(LOG_NOTICE, "sendStartupPack: packStruct error, status = %d", status);
        return status;
    }
    status = sendKoltMsg(conn->sock, KOLT_CONNECT_T, packed, nullptr, nullptr, 0, PROT_XML);
    // Freed before the status is checked, so that a failed send does not leak it.
    freeBBuf(packed);
    if (status < 0) {
        writeLog(LOG_NOTICE, "sendStartupPack: sendKoltMsg error, status = %d", status);
        return status;
    }
    return 0;
}

// Reads the server's answer to the startup pack. *myVersion is null after a failure and otherwise
// a new record owned by the caller. The status inside the record is not judged here;
// connectToRhost does that.
int readVersion(int sock, Version** myVersion) {
    *myVersion = nullptr;
    ReadDeadline deadline(getReplyDeadline());
    MsgHeader myHeader;
    int status = readMsgHeader(sock, &myHeader);
    if (status < 0) {
        writeLog(LOG_NOTICE, "readVersion: readMsgHeader error. status = %d", status);
        return status;
    }
    if (std::strcmp(myHeader.type, KOLT_VERSION_T) != 0) {
        writeLog(LOG_NOTICE, "readVersion: wrong mag type - %s, expect %s", myHeader.type, KOLT_VERSION_T);
        return SYS_HEADER_TPYE_LEN_ERR;
    }
    // The length comes from whatever answered on the port, so it is bounded before the body is
    // read. The record is required, hence 0 is refused as well.
    if (myHeader.msgLen <= 0 || myHeader.msgLen > MAX_VERSION_BODY_LEN) {
        writeLog(LOG_NOTICE, "readVersion: problem with myHeader.msgLen = %d", myHeader.msgLen);
        return SYS_HEADER_READ_LEN_ERR;
    }
    // A byte stream or error part is unexpected but tolerated: it is read along with the body and
    // thrown away.
    if (myHeader.bsLen != 0) writeLog(LOG_NOTICE, "readVersion: myHeader.bsLen = %d is not 0", myHeader.bsLen);
    if (myHeader.errorLen != 0) {
        writeLog(LOG_NOTICE, "readVersion: myHeader.errorLen = %d is not 0", myHeader.errorLen);
    }

    BytesBuf inputStructBBuf{0, nullptr};
    BytesBuf bsBBuf{0, nullptr};
    BytesBuf errorBBuf{0, nullptr};
    status = readMsgBody(sock, &myHeader, &inputStructBBuf, &bsBBuf, &errorBBuf, PROT_XML);
    std::free(bsBBuf.buf);
    std::free(errorBBuf.buf);
    if (status < 0) {
        writeLog(LOG_NOTICE, "readVersion: readMsgBody error. status = %d", status);
        return status;
    }
    void* unpacked = nullptr;
    status = unpackStruct(inputStructBBuf.buf, inputStructBBuf.buflen, &unpacked, "Version_PI", nullptr, PROT_XML);
    std::free(inputStructBBuf.buf);
    if (status < 0) {
        writeLog(LOG_NOTICE, "readVersion: unpackStruct error. status = %d", status);
        return status;
    }
    *myVersion = static_cast<Version*>(unpacked);
    return 0;
}

// On failure the socket and a version record already read stay in conn, and the caller must
// release them. When no connect succeeded, conn->sock holds the negative status, which releaseConn
// takes as no socket.
int connectToRhost(ClientConn* conn, int connectCnt, int reconnFlag) {
    conn->sock = connectToRhostWithRaddr(&conn->remoteAddr, conn->windowSize);
    if (conn->sock < 0) {
        int status = conn->sock;
        writeLog(LOG_NOTICE, "connectToRhost: connect to host %s on port %d failed, status = %d", conn->host,
                 conn->portNum, status);
        return status;
    }
    // Failures of these two calls are logged but do not stop the connection. The second replaces
    // the resolved address with the one the socket reports for its peer.
    setLocalAddr(conn->sock, &conn->localAddr);
    setRemoteAddr(conn->sock, &conn->remoteAddr);

    int status = sendStartupPack(conn, connectCnt, reconnFlag);
    if (status < 0) {
        writeLog(LOG_ERROR, "connectToRhost: sendStartupPack to %s failed, status = %d", conn->host, status);
        return status;
    }
    status = readVersion(conn->sock, &conn->serverVersion);
    if (status < 0) {
        writeLog(LOG_ERROR, "connectToRhost: readVersion to %s failed, status = %d", conn->host, status);
        return status;
    }
    // The exchange can work while the server turns the client down: its record then carries a
    // negative status, which becomes the result.
    if (conn->serverVersion->status < 0) {
        writeLog(LOG_ERROR, "connectToRhost: error returned from host %s status = %d", conn->host,
                 conn->serverVersion->status);
        return conn->serverVersion->status;
    }
    return 0;
}

ClientConn* _rcConnect(const char* koltHost, int koltPort, const char* proxyUserName, const char* proxyKoltZone,
                       const char* clientUserName, const char* clientKoltZone, RErrMsg* errMsg, int connectCnt,
                       int reconnFlag) {
    if (errMsg != nullptr) std::memset(errMsg, 0, sizeof(*errMsg));
    // The zeroed block makes the strings empty and the record pointers null, so that releaseConn
    // can be called after any later step.
    auto* conn = static_cast<ClientConn*>(std::calloc(1, sizeof(ClientConn)));
    if (conn == nullptr) {
        fillConnectError(errMsg, SYS_MALLOC_ERR, "_rcConnect: malloc failed\n");
        return nullptr;
    }
    conn->sock = -1;
    // Must be set before connectToRhost, because the startup pack announces it.
    conn->nimboProt = protocolFromEnv();
    setUserInfo(conn, proxyUserName, proxyKoltZone, clientUserName, clientKoltZone);

    int status = setRhostInfo(conn, koltHost, koltPort);
    if (status < 0) {
        logWithStatus(LOG_ERROR, status, "_rcConnect: setRhostInfo error, nimbHost is probably not set correctly");
        fillConnectError(errMsg, status, "_rcConnect: setRhostInfo failed\n");
        releaseConn(conn);
        return nullptr;
    }
    status = connectToRhost(conn, connectCnt, reconnFlag);
    if (status < 0) {
        logWithStatus(LOG_ERROR, status, "_rcConnect: connectToRhost error, server on %s is probably down", conn->host);
        fillConnectError(errMsg, status, "_rcConnect: connectToRhost failed\n");
        // Comes last, since the log line above still reads conn->host.
        releaseConn(conn);
        return nullptr;
    }
    return conn;
}

ClientConn* openConnection(const char* koltHost, int koltPort, const char* userName, const char* koltZone,
                           int reconnFlag, RErrMsg* errMsg) {
    if (errMsg != nullptr) std::memset(errMsg, 0, sizeof(*errMsg));
    if (startWinsock() != 0) return nullptr;
    return _rcConnect(koltHost, koltPort, userName, koltZone, nullptr, nullptr, errMsg, 0, reconnFlag);
}

// The disconnect message is sent if there is a socket, and its status is returned, but the
// connection is freed either way and conn must not be used afterwards. Null is accepted and gives
// 0.
int closeConnection(ClientConn* conn) {
    if (conn == nullptr) return 0;
    int status = 0;
    if (conn->sock >= 0) {
        status = sendKoltMsg(conn->sock, KOLT_DISCONNECT_T, nullptr, nullptr, nullptr, 0, conn->nimboProt);
    }
    releaseConn(conn);
    return status;
}

// Opens a bare socket without the startup and version exchange; the cookie is the first thing sent
// on it. The caller owns the socket that is returned.
int connectToRhostPortal(const char* portalHost, int portalPort, int cookie, int windowSize) {
    sockaddr_in remoteAddr{};
    int status = setSockAddr(&remoteAddr, portalHost, portalPort);
    if (status < 0) {
        writeLog(LOG_NOTICE, "connectToRhostPortal: setSockAddr error for %s, errno = %d", portalHost, errno);
        return status;
    }
    int sock = connectToRhostWithRaddr(&remoteAddr, windowSize);
    if (sock < 0) {
        writeLog(LOG_NOTICE, "connectToRhostPortal: connectTo Rhost %s port %d error, status = %d", portalHost,
                 portalPort, sock);
        return sock;
    }
    if (sendRawInt32(sock, cookie) < 0) {
        // The socket is known only here, so it must be closed before the error is returned.
        close(sock);
        return SYS_PORT_COOKIE_ERR;
    }
    return sock;
}
