#pragma once

// The static table of API calls: for each API number the input and output
// record instructions and whether a byte stream travels in either direction.
// The privilege columns and the handler of the server's table are not carried:
// the client never reads them.
struct ApiDef {
    int apiNumber;
    const char* apiVersion;
    const char* inRecord;   // instruction name, null when the request has no record
    int inByteStream;       // 1 when the request carries a byte stream
    const char* outRecord;  // instruction name, null when the reply has no record
    int outByteStream;      // 1 when the reply carries a byte stream
};

// API numbers of the calls the client makes.
inline constexpr int DATA_OBJ_PUT_AN = 606;
inline constexpr int DATA_OBJ_GET_AN = 608;
inline constexpr int DATA_OBJ_REPL_AN = 610;
inline constexpr int DATA_OBJ_COPY_AN = 613;
inline constexpr int DATA_OBJ_UNLINK_AN = 615;
inline constexpr int RULE_EXEC_DEL_AN = 624;
inline constexpr int EXEC_MY_RULE_AN = 625;
inline constexpr int OPR_COMPLETE_AN = 626;
inline constexpr int DATA_OBJ_RENAME_AN = 627;
inline constexpr int OBJ_STAT_AN = 633;
inline constexpr int QUERY_SPEC_COLL_AN = 645;
inline constexpr int DATA_OBJ_READ_AN = 675;
inline constexpr int DATA_OBJ_WRITE_AN = 676;
inline constexpr int RM_COLL_AN = 679;
inline constexpr int COLL_CREATE_AN = 681;
inline constexpr int GET_HOST_FOR_PUT_AN = 686;
inline constexpr int GEN_QUERY_AN = 702;
inline constexpr int AUTH_REQUEST_AN = 703;
inline constexpr int AUTH_RESPONSE_AN = 704;
inline constexpr int MOD_AVU_METADATA_AN = 706;
inline constexpr int MOD_ACCESS_CONTROL_AN = 707;
inline constexpr int USER_ADMIN_AN = 714;
// Calls between the servers of one zone: the two steps of a server's
// login, and the removal of a vault file the catalogue no longer names.
inline constexpr int SERVER_AUTH_REQUEST_AN = 1201;
inline constexpr int SERVER_AUTH_RESPONSE_AN = 1202;
inline constexpr int SERVER_VAULT_UNLINK_AN = 1203;
// This grid's own calls after the table: many small data objects in one
// request (a put) or one reply (a get). A server names the calls it serves
// in the apiVersion of its version reply: "d" followed by a mark for each,
// BULK_CALLS_MARK for the put, then BULK_GET_MARK for the get.
inline constexpr int BULK_PUT_AN = 1210;
inline constexpr const char* BULK_CALLS_MARK = ";bulk";
inline constexpr int BULK_PUT_MAX_ENTRIES = 1024;
inline constexpr int BULK_GET_AN = 1211;
inline constexpr const char* BULK_GET_MARK = ";bulkget";
// At most this many objects in one bulk get, of at most BULK_GET_FILE_MAX
// bytes each and BULK_GET_BATCH_BYTES together.
inline constexpr int BULK_GET_MAX_ENTRIES = 1024;
inline constexpr long long BULK_GET_FILE_MAX = 1 << 20;
inline constexpr long long BULK_GET_BATCH_BYTES = 16 << 20;

extern const ApiDef apiTable[];
extern const int apiTableSize;

// Row index of the API number (first match in table order), or
// SYS_UNMATCHED_API_NUM.
int apiTableLookup(int apiNumber);
