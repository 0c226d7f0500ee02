#pragma once

#include "core/records.h"
#include "core/spec_coll_class.h"

struct ClientConn;

// Entry-by-entry listing of one collection: sub-collections, then data
// objects (or the reverse), paged from two catalogue queries, or from the
// special-collection query (API 645) inside mounted, linked and structured
// collections.

// Open flags.
inline constexpr int LONG_METADATA_FG = 1;             // resource, owner, replica number and status
inline constexpr int VERY_LONG_METADATA_FG = 2;        // also physical path, checksum, resource group
inline constexpr int RECUR_QUERY_FG = 4;               // everything below, at all depths
inline constexpr int DATA_QUERY_FIRST_FG = 8;          // data objects before sub-collections
inline constexpr int NO_TRIM_REPL_FG = 16;             // one entry per replica
inline constexpr int INCLUDE_CONDINPUT_IN_QUERY = 32;  // only the resource of the "rescName" keyword

// Handle states.
inline constexpr int COLL_CLOSED = 0;
inline constexpr int COLL_OPENED = 1;
inline constexpr int COLL_DATA_OBJ_QUERIED = 2;
inline constexpr int COLL_COLL_OBJ_QUERIED = 3;

// Structured-file types (the collection classes are in core/spec_coll_class.h).
inline constexpr int HAAW_STRUCT_FILE_T = 0;
inline constexpr int TAR_STRUCT_FILE_T = 1;

inline constexpr int COLL_READER_PAGE_ROWS = 500;

using GenQueryFn = int (*)(ClientConn* conn, GenQueryInp* genQueryInp, GenQueryOut** genQueryOut);
using QuerySpecCollFn = int (*)(ClientConn* conn, DataObjInp* dataObjInp, GenQueryOut** genQueryOut);

struct QueryHandle {
    ClientConn* conn;
    int connType;  // always 0: a client connection
    GenQueryFn genQuery;
    QuerySpecCollFn querySpecColl;
};

// Result set of the data-object phase: the columns taken over from the
// reply pages (value blocks owned by the handle).
struct DataObjSqlResult {
    int rowCnt;
    int attriCnt;
    int continueInx;
    int totalRowCount;
    SqlResult collName;
    SqlResult dataName;
    SqlResult dataMode;
    SqlResult dataSize;
    SqlResult createTime;
    SqlResult modifyTime;
    SqlResult chksum;
    SqlResult replStatus;
    SqlResult dataId;
    SqlResult resource;
    SqlResult phyPath;
    SqlResult ownerName;
    SqlResult replNum;
    SqlResult rescGrp;
};

struct CollSqlResult {
    int rowCnt;
    int attriCnt;
    int continueInx;
    int totalRowCount;
    SqlResult collName;
    SqlResult collType;
    SqlResult collInfo1;
    SqlResult collInfo2;
    SqlResult collOwner;
    SqlResult createTime;
    SqlResult modifyTime;
};

struct CollHandle {
    int state;
    int flags;
    int rowInx;
    KoltObjStat* objStat;  // the opened collection (owned)
    QueryHandle queryHandle;
    GenQueryInp genQueryInp;
    DataObjInp dataObjInp;  // objPath = the collection; specColl points into objStat
    DataObjSqlResult dataObjSqlResult;
    CollSqlResult collSqlResult;
    char linkedObjPath[MAX_NAME_LEN];
    int failedStatus;  // the first failed listing query of either phase, or 0
};

// Opens a collection for reading. The handle must be released with
// releaseCollHandle whatever the result.
int rclOpenCollection(ClientConn* conn, const char* collection, int flags, CollHandle* collHandle);
// One entry (0), CAT_NO_ROWS_FOUND (-808000) at the end, or an error. A
// listing query that failed in either phase does not stop the other phase;
// its status is returned at the end instead of CAT_NO_ROWS_FOUND. The
// text pointers of the entry point into the handle: valid until the handle
// fetches the next page of that phase or is released. The entry's SpecColl
// is held by value.
int rclReadCollection(ClientConn* conn, CollHandle* collHandle, CollEnt* collEnt);
int releaseCollHandle(CollHandle* collHandle);

int resolveSpecCollType(const char* type, const char* collection, const char* collInfo1, const char* collInfo2,
                        SpecColl* specColl);
// "mountPoint", "linkPoint" or the structured-file type name into outType
// (NAME_LEN bytes).
int getSpecCollTypeStr(const SpecColl* specColl, char* outType);

// Query builders of the reader: each clears the request, sets maxRows 500
// and the selections and conditions for the flags.
int buildCollectionQuery(GenQueryInp* genQueryInp, const char* collection, int flags);
int buildDataObjQuery(GenQueryInp* genQueryInp, const char* collection, int flags, const KeyValPair* condInput);
// The data-object selection for the flags (shared with the listings of the
// service layer).
int addDataObjSelection(GenQueryInp* genQueryInp, int flags);
