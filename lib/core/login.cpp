/*
 * Logs a client connection in by challenge and response. loginFromStore obtains the password from
 * the stored-password file or the terminal and hands it to loginWithPassword, which fetches a
 * challenge, hashes it with the password and sends the digest back. The connection's authenticated
 * flag is set once the server has accepted the response, and both login functions return early
 * when it is already 1. Buffers that held a password or digest are wiped with OPENSSL_cleanse,
 * which the compiler does not drop as a dead store.
 */
#include "core/login.h"

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/api_wrappers.h"
#include "core/env.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "core/md5_digest.h"
#include "core/record_free.h"
#include "core/scramble.h"

namespace {

// User id that enters the stored-password key; the file format fixes it at 0.
constexpr int STORED_PASSWORD_UID = 0;

// MD5 over the challenge (up to its first zero byte) and the password, with
// every zero byte of the digest replaced by 1.
void makeAuthResponse(const char* challenge, const char* password, unsigned char response[RESPONSE_LEN]) {
    unsigned char md5Buf[AUTH_HASH_BUF_LEN];
    // Both slots have fixed places and are hashed at full width, so the bytes behind a short
    // challenge or password must be zero for the digest to be reproducible.
    std::memset(md5Buf, 0, sizeof(md5Buf));
    std::memcpy(md5Buf, challenge, strnlen(challenge, CHALLENGE_LEN));
    std::memcpy(md5Buf + CHALLENGE_LEN, password, strnlen(password, MAX_PASSWORD_LEN));
    static_assert(RESPONSE_LEN == kMd5DigestLen);
    md5Digest(md5Buf, AUTH_HASH_INPUT_LEN, response);
    OPENSSL_cleanse(md5Buf, sizeof(md5Buf));
    // Leaves a response without NUL bytes: a digest starting 00 ff is sent as 01 ff.
    // sendAuthResponse passes it on as a plain char pointer with no length.
    for (int i = 0; i < RESPONSE_LEN; i++) {
        if (response[i] == 0) response[i] = 1;
    }
}

// Fills challenge with CHALLENGE_LEN bytes, or returns a negative status after printing the
// summary. The contents of challenge are to be used only after a 0.
int requestChallenge(ClientConn* conn, char challenge[CHALLENGE_LEN]) {
    authRequestOut* requestOut = nullptr;
    int status = rcAuthRequest(conn, &requestOut);
    // A successful call without a challenge is turned into an error here, so the copy below has
    // something to read.
    if (status >= 0 && (requestOut == nullptr || requestOut->challenge == nullptr)) {
        writeLog(LOG_ERROR, "loginWithPassword: the server sent no challenge");
        status = USER_AUTH_STRING_EMPTY;
    }
    if (status < 0) {
        freeRecord(requestOut);
        printStatusSummary(conn, status, "rcAuthRequest");
        return status;
    }
    // The challenge belongs to the reply record, so it is copied out before the record is freed.
    std::memcpy(challenge, requestOut->challenge, CHALLENGE_LEN);
    freeRecord(requestOut);
    return 0;
}

int sendAuthResponse(ClientConn* conn, unsigned char response[RESPONSE_LEN]) {
    // Room for the longest "user#zone" that the precisions below allow: NAME_LEN characters, the
    // '#', 2 * NAME_LEN characters and the NUL.
    char userNameAndZone[NAME_LEN + 1 + 2 * NAME_LEN + 1];
    std::snprintf(userNameAndZone, sizeof(userNameAndZone), "%.*s#%.*s", NAME_LEN, conn->proxyUser.userName,
                  2 * NAME_LEN, conn->proxyUser.koltZone);
    // Holds pointers to the caller's response and the local name buffer and copies neither; both
    // outlive the call.
    authResponseInp responseInp{reinterpret_cast<char*>(response), userNameAndZone};
    int status = rcAuthResponse(conn, &responseInp);
    if (status < 0) {
        printStatusSummary(conn, status, "rcAuthResponse");
        return status;
    }
    // Set after the server accepted the response; a later login call on this connection then
    // returns 0 without sending anything.
    conn->authenticated = 1;
    return 0;
}

// Reads one line from the terminal with echo off; at most MAX_PASSWORD_LEN
// characters are kept and the line end is cut.
int promptForPassword(char* password) {
    std::fputs(PASSWORD_PROMPT, stdout);
    std::fflush(stdout);
    termios saved{};
    // When input comes from a pipe or a file there is no echo to switch off, and the line is read
    // as it is.
    bool echoOff = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also throws away input typed before the prompt, so it does not end up in the
        // password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // Room for MAX_PASSWORD_LEN characters, the newline and the NUL. Being zeroed, it reads as an
    // empty line when fgets meets the end of input at once.
    char line[MAX_PASSWORD_LEN + 2] = {};
    bool got = std::fgets(line, sizeof(line), stdin) != nullptr;
    if (echoOff) {
        // The old settings are restored before the result is looked at, so a failed read does not
        // leave the terminal silent. The newline is printed because the user's Enter was not
        // echoed.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stdout);
    }
    line[std::strcspn(line, "\r\n")] = '\0';
    std::memcpy(password, line, MAX_PASSWORD_LEN);
    password[MAX_PASSWORD_LEN] = '\0';
    OPENSSL_cleanse(line, sizeof(line));
    // Pressing Enter alone counts as an empty password and gives 0; NO_PASSWORD_ENTERED means that
    // no line could be read.
    return got ? 0 : NO_PASSWORD_ENTERED;
}

// The configured file name wins, then STORED_PASSWORD_FILE below the home folder. An empty result
// means that neither is known.
std::string storedPasswordFileName() {
    std::string name = getStoredPasswordFileName();
    if (!name.empty()) return name;
    std::string home = getHomeFolder();
    if (home.empty()) return name;
    return home + "/" + STORED_PASSWORD_FILE;
}

}  // namespace

void printStatusSummary(ClientConn* conn, int status, const char* stepName) {
    if (conn != nullptr && conn->errorStack != nullptr && conn->errorStack->rErrMsg != nullptr) {
        for (int i = 0; i < conn->errorStack->count; i++) {
            const RErrMsg* entry = conn->errorStack->rErrMsg[i];
            if (entry != nullptr) std::fprintf(stderr, "Level %d: %s\n", i, entry->msg);
        }
    }
    const char* sysErrText = "";
    const char* name = statusName(status, &sysErrText);
    std::fprintf(stderr, "%s failed with error %d %s %s\n", stepName, status, name, sysErrText ? sysErrText : "");
}

int loginWithPassword(ClientConn* conn, const char* password) {
    if (conn == nullptr || password == nullptr) return USER__NULL_INPUT_ERR;
    if (conn->authenticated == 1) return 0;
    // makeAuthResponse hashes at most MAX_PASSWORD_LEN characters, so a longer password has to be
    // refused here or it would be cut silently.
    if (std::strlen(password) > static_cast<size_t>(MAX_PASSWORD_LEN)) {
        writeLog(LOG_ERROR, "loginWithPassword: the password is longer than %d characters", MAX_PASSWORD_LEN);
        return PASSWORD_EXCEEDS_MAX_SIZE;
    }
    char challenge[CHALLENGE_LEN];
    int status = requestChallenge(conn, challenge);
    if (status < 0) return status;
    unsigned char response[RESPONSE_LEN];
    makeAuthResponse(challenge, password, response);
    status = sendAuthResponse(conn, response);
    OPENSSL_cleanse(response, sizeof(response));
    return status;
}

int loginFromStore(ClientConn* conn) {
    if (conn == nullptr) return USER__NULL_INPUT_ERR;
    if (conn->authenticated == 1) return 0;
    char password[MAX_PASSWORD_LEN + 1] = {};
    // The anonymous user skips both sources and keeps the zeroed, empty password. For others, each
    // failure of the stored file, a missing one included, leads to the prompt; readStoredPassword
    // writes the password only on success.
    if (std::strncmp(conn->proxyUser.userName, ANONYMOUS_USER, NAME_LEN) != 0 && readStoredPassword(password) < 0) {
        int status = promptForPassword(password);
        if (status < 0) return status;
    }
    int status = loginWithPassword(conn, password);
    OPENSSL_cleanse(password, sizeof(password));
    return status;
}

int readStoredPassword(char* password, int* isTemporary) {
    if (isTemporary != nullptr) *isTemporary = 0;
    std::string fileName = storedPasswordFileName();
    if (fileName.empty()) return ENVIRONMENT_VAR_HOME_NOT_DEFINED;
    struct stat st {};
    if (stat(fileName.c_str(), &st) != 0) return UNABLE_TO_STAT_FILE;
    // Each permission bit for group or others refuses the file, not just the read bits: 0600
    // passes, while 0640 and 0601 do not.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        writeLog(LOG_ERROR, "readStoredPassword: %s may be read by other users; its mode must be 0600",
                 fileName.c_str());
        return FILE_OPEN_ERR;
    }
    FILE* file = std::fopen(fileName.c_str(), "r");
    if (file == nullptr) return FILE_OPEN_ERR;
    char scrambled[MAX_PASSWORD_LEN * 2 + 32] = {};
    bool got = std::fgets(scrambled, sizeof(scrambled), file) != nullptr;
    std::fclose(file);
    if (!got) return FILE_READ_ERR;
    scrambled[std::strcspn(scrambled, "\r\n")] = '\0';

    char plain[sizeof(scrambled)];
    // The file's modification time is an input to the descrambling, together with the fixed user
    // id, so the stat result is needed beyond the mode check.
    descrambleWithTime(scrambled, static_cast<long long>(st.st_mtime), STORED_PASSWORD_UID, plain);
    OPENSSL_cleanse(scrambled, sizeof(scrambled));
    // The marker is cut before the length is checked, so it does not count towards the limit:
    // "abc%TEMPORARY_PW%" yields "abc" and sets *isTemporary to 1.
    if (char* marker = std::strstr(plain, TEMPORARY_PW_MARKER)) {
        *marker = '\0';
        if (isTemporary != nullptr) *isTemporary = 1;
    }
    int status = 0;
    // The caller's buffer holds MAX_PASSWORD_LEN characters and the NUL, so this test is what
    // bounds the strcpy.
    if (std::strlen(plain) > static_cast<size_t>(MAX_PASSWORD_LEN)) {
        status = PASSWORD_EXCEEDS_MAX_SIZE;
    } else {
        std::strcpy(password, plain);
    }
    OPENSSL_cleanse(plain, sizeof(plain));
    return status;
}
