#pragma once

#include "core/conn.h"

// One call per API the client uses: each packs its input with the API's
// table row, sends it and unpacks the reply (procApiRequest). Output records
// are new records for the caller (free with freeRecord); a pointer is left
// untouched when the reply carries no record (e.g. CAT_NO_ROWS_FOUND).
//
// The data-object put, get, copy and replication of the client operations
// layer (rcDataObjPut, rcDataObjGet, apiDataObjCopy, apiDataObjRepl, which
// move files and keep transfer statistics) are built on the raw requests
// _rcDataObjPut, _rcDataObjGet, _apiDataObjCopy and _apiDataObjRepl below.

// API 606: input byte stream for an inline put; reply describes the transfer.
int _rcDataObjPut(ClientConn* conn, DataObjInp* dataObjInp, BytesBuf* dataObjInpBBuf, PortalOprOut** portalOprOut);
// API 608: the reply's byte stream holds the data of an inline get.
int _rcDataObjGet(ClientConn* conn, DataObjInp* dataObjInp, PortalOprOut** portalOprOut, BytesBuf* dataObjOutBBuf);
// API 610.
int _apiDataObjRepl(ClientConn* conn, DataObjInp* dataObjInp, TransStat** transStat);
// API 613.
int _apiDataObjCopy(ClientConn* conn, DataObjCopyInp* dataObjCopyInp, TransStat** transStat);
// API 615.
int apiDataObjUnlink(ClientConn* conn, DataObjInp* dataObjInp);
// API 626: the final status of a client-side transfer (error or l1descInx).
int apiOprComplete(ClientConn* conn, int retval);
// API 627: rename or move a data object or collection.
int rcDataObjRename(ClientConn* conn, DataObjCopyInp* dataObjRenameInp);
// API 633.
int rcObjStat(ClientConn* conn, DataObjInp* dataObjInp, KoltObjStat** koltObjStatOut);
// API 645: query of a special collection.
int apiQuerySpecColl(ClientConn* conn, DataObjInp* specCollInp, GenQueryOut** genQueryOut);
// API 675: returns the byte count; the bytes arrive in dataObjReadOutBBuf.
int apiDataObjRead(ClientConn* conn, OpenedDataObjInp* dataObjReadInp, BytesBuf* dataObjReadOutBBuf);
// API 676: returns the bytes written.
int apiDataObjWrite(ClientConn* conn, OpenedDataObjInp* dataObjWriteInp, BytesBuf* dataObjWriteInpBBuf);
// API 679: the first reply; continue with readCollOprStat (api.h) while the
// status is SYS_SVR_TO_CLI_COLL_STAT.
int apiRmColl(ClientConn* conn, CollInpNew* rmCollInp, CollOprStat** collOprStat);
// API 681.
int apiCollCreate(ClientConn* conn, CollInpNew* collCreateInp);
// API 686: *outHost receives a new string (free with free()).
int apiGetHostForPut(ClientConn* conn, DataObjInp* dataObjInp, char** outHost);
// API 702.
int rcGenQuery(ClientConn* conn, GenQueryInp* genQueryInp, GenQueryOut** genQueryOut);
// API 703.
int rcAuthRequest(ClientConn* conn, authRequestOut** authRequestOut);
// API 704.
int rcAuthResponse(ClientConn* conn, authResponseInp* authResponseInp);
// API 706.
int apiModAVUMetadata(ClientConn* conn, ModAVUMetadataInp* modAVUMetadataInp);
// API 707.
int apiModAccessControl(ClientConn* conn, modAccessControlInp* modAccessControlInp);
// API 714.
int apiUserAdmin(ClientConn* conn, userAdminInp* userAdminInp);
