#pragma once

// The static table of API calls: for each API number the input and output
// record instructions and whether a byte stream travels in either direction.
// The privilege columns and the handler of the server's table are not carried:
// the client never reads them.
struct ApiDef {
    int apiNumber;
    const char* apiVersion;
    const char* inRecord;  // instruction name, null when the request has no record
    int inByteStream;      // 1 when the request carries a byte stream
    const char* outRecord;  // instruction name, null when the reply has no record
    int outByteStream;      // 1 when the reply carries a byte stream
};

extern const ApiDef apiTable[];
extern const int apiTableSize;

// Row index of the API number (first match in table order), or
// SYS_UNMATCHED_API_NUM.
int apiTableLookup(int apiNumber);
