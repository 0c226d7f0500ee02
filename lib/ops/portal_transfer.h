#pragma once

#include "core/conn.h"
#include "core/records.h"
#include "core/transfer_header.h"

class TrailingMd5;

// The portal road: the file moves over one extra TCP connection that the
// server names in its PortalOprOut; before each run of bytes the server sends
// a TransferHeader. Only one stream is carried out; offers of more are
// refused after each offered connection was opened and closed.

struct TransferHeader {
    int oprType;
    int flags;
    long long offset;
    long long length;
};

struct TransferStream {
    ClientConn* conn;
    int destFd;     // put: portal socket; get: local file
    int srcFd;      // put: local file; get: portal socket
    int streamNum;  // 0 for the single stream
    int status;
    long long bytesMoved;
    long long dataSize;             // expected size for a get, 0 when unknown
    TrailingMd5* digest = nullptr;  // get: follows the bytes written to the local file
};

// A portal that does not take the connect, or sends nothing, within this
// many seconds is given up with USER_SOCK_CONNECT_TIMEDOUT and a log line
// that says why.
inline constexpr int DEFAULT_PORTAL_START_TIMEOUT_SECONDS = 30;
void setPortalStartTimeout(int seconds);

// Reads and decodes one 24-byte big-endian header.
int rcvTranHeader(int sock, TransferHeader* header);
// Decoding of the 24 header bytes.
void decodeTranHeader(const unsigned char* bytes, TransferHeader* header);

// Run the stream loop on the calling thread; the result is stream->status.
int rcPartialDataPut(TransferStream* stream);
int rcPartialDataGet(TransferStream* stream);

// Put: localPath is read. Get: localFd is the open file that receives the
// data (the caller owns it); digest, when given, follows what is written to it.
// Both close the portal socket.
int putFileToPortal(ClientConn* conn, const PortalOprOut* portalOprOut, const char* localPath, long long dataSize);
int getFileFromPortal(ClientConn* conn, const PortalOprOut* portalOprOut, int localFd, long long dataSize,
                      TrailingMd5* digest = nullptr);
