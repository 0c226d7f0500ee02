#pragma once

#include "core/conn.h"

// Challenge-response login: the server sends a challenge, the client answers
// with the MD5 digest of the challenge and the password; the password itself
// never travels.

inline constexpr const char* ANONYMOUS_USER = "anonymous";
inline constexpr const char* STORED_PASSWORD_FILE = ".nimbo/.nimboA";
inline constexpr const char* TEMPORARY_PW_MARKER = "%TEMPORARY_PW%";
inline constexpr const char* PASSWORD_PROMPT = "Enter your current Nimbo password:";

// Bytes of the hash input (challenge slot, password slot, two spare bytes)
// and how many of them the digest covers.
inline constexpr int AUTH_HASH_BUF_LEN = CHALLENGE_LEN + MAX_PASSWORD_LEN + 2;
inline constexpr int AUTH_HASH_INPUT_LEN = CHALLENGE_LEN + MAX_PASSWORD_LEN;

// 0 on success or when the connection is already logged in; otherwise the
// failing status (the error stack and a summary go to standard error). A
// password longer than MAX_PASSWORD_LEN is refused with
// PASSWORD_EXCEEDS_MAX_SIZE before anything is sent.
int loginWithPassword(ClientConn* conn, const char* password);

// As loginWithPassword with the password of the stored-password file, or,
// failing that, typed on the console with echo off. "anonymous" uses the
// empty password.
int loginFromStore(ClientConn* conn);

// Writes each error-stack entry ("Level %d: %s") and a one-line summary of
// the failed step to standard error.
void printStatusSummary(ClientConn* conn, int status, const char* stepName);

// Reads the stored-password file into password (MAX_PASSWORD_LEN + 1 bytes).
// *isTemporary (may be null) is set when the text carried the temporary
// marker. A file that group or others may read is refused.
int readStoredPassword(char* password, int* isTemporary = nullptr);
