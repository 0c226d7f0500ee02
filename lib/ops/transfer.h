#pragma once

#include "core/conn.h"
#include "core/inline_transfer.h"
#include "core/opr_types.h"
#include "core/records.h"
#include "ops/transfer_control.h"

// Moving the contents of one data object between a local file and the
// server. Files below 32 MiB travel inside the request or reply;
// larger ones in TRANS_BLOCK_SIZE blocks over the connection, or over one
// portal stream when the server offers one.

inline constexpr long long MAX_FILE_BUF_SIZE = 335544321;  // refused at or above
inline constexpr int MAX_PORTAL_STREAMS = 20;              // refused at or above

inline constexpr const char* VERY_VERBOSE_KW = "veryVerbose";
inline constexpr const char* RSYNC_CHKSUM_KW = "rsyncChksum";

inline constexpr const char* STDOUT_PATH = "-";

// Uploads a local file to dataObjInp->objPath. dataSize <= 0 is taken from
// the file; "dataIncluded" may be preset to force the inline road up to
// 32 MiB.
int rcDataObjPut(ClientConn* conn, DataObjInp* dataObjInp, const char* localPath);
// Downloads dataObjInp->objPath to a local file, or to standard output for
// "-". An existing file is replaced only with "forceFlag"; the download is
// written beside it under a temporary name and renamed onto it on success,
// so a failed get leaves a previous file as it was.
int rcDataObjGet(ClientConn* conn, DataObjInp* dataObjInp, const char* localPath);
// rcDataObjGet whose new local file gets the permission bits fileMode (less
// the process's creation mask) instead of 0640.
int rcDataObjGetWithMode(ClientConn* conn, DataObjInp* dataObjInp, const char* localPath, int fileMode);

// Server-side copy (source oprType 10, destination 9) and replication
// (oprType 6); conn->transStat receives the server's statistics.
int apiDataObjCopy(ClientConn* conn, DataObjCopyInp* dataObjCopyInp);
int apiDataObjRepl(ClientConn* conn, DataObjInp* dataObjInp);

// MD5 of a local file as 32 lowercase hex digits into chksumStr (33 bytes).
int chksumLocFile(const char* fileName, char* chksumStr);
// Sets keyWord ("verifyChksum", "regChksum" or "rsyncChksum") in condInput to
// the MD5 of the file.
int rcChksumLocFile(const char* fileName, const char* keyWord, KeyValPair* condInput);

// Hands rcDataObjPut/rcDataObjGet to the client actions of rule execution.
void registerRuleTransferActions();
