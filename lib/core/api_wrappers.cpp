/*
 * Client side of the numbered API calls, one thin function per call. Each wrapper chooses an API
 * number and fits its typed arguments into the five slots procApiRequest takes after the
 * connection: API number, input record, input byte stream, output record, output byte stream. A
 * null marks a slot the call has no use for. The wrappers keep no state and hand back the status
 * of procApiRequest unchanged.
 */
#include "core/api_wrappers.h"

#include "core/api.h"
#include "core/api_table.h"

namespace {

// Lets procApiRequest store a record of whatever type through one void** parameter. The cast drops
// the type, so the compiler no longer checks that T is the record named by outRecord in the API's
// table row; changing either side means changing both.
template <class T>
void** outPtr(T** out) {
    return reinterpret_cast<void**>(out);
}

}  // namespace

int _rcDataObjPut(ClientConn* conn, DataObjInp* dataObjInp, BytesBuf* dataObjInpBBuf, PortalOprOut** portalOprOut) {
    return procApiRequest(conn, DATA_OBJ_PUT_AN, dataObjInp, dataObjInpBBuf, outPtr(portalOprOut), nullptr);
}

// The only wrapper that can receive both a reply record and a reply byte stream, so both output
// slots are filled.
int _rcDataObjGet(ClientConn* conn, DataObjInp* dataObjInp, PortalOprOut** portalOprOut, BytesBuf* dataObjOutBBuf) {
    return procApiRequest(conn, DATA_OBJ_GET_AN, dataObjInp, nullptr, outPtr(portalOprOut), dataObjOutBBuf);
}

int _apiDataObjRepl(ClientConn* conn, DataObjInp* dataObjInp, TransStat** transStat) {
    return procApiRequest(conn, DATA_OBJ_REPL_AN, dataObjInp, nullptr, outPtr(transStat), nullptr);
}

int _apiDataObjCopy(ClientConn* conn, DataObjCopyInp* dataObjCopyInp, TransStat** transStat) {
    return procApiRequest(conn, DATA_OBJ_COPY_AN, dataObjCopyInp, nullptr, outPtr(transStat), nullptr);
}

int apiDataObjUnlink(ClientConn* conn, DataObjInp* dataObjInp) {
    return procApiRequest(conn, DATA_OBJ_UNLINK_AN, dataObjInp, nullptr, nullptr, nullptr);
}

// The request slot takes a record, not a bare int, so the status is wrapped in a local INT that
// lives until procApiRequest returns.
int apiOprComplete(ClientConn* conn, int retval) {
    INT myInt{retval};
    return procApiRequest(conn, OPR_COMPLETE_AN, &myInt, nullptr, nullptr, nullptr);
}

// Shares its input type with _apiDataObjCopy; only the API number tells the server which of the
// two is meant.
int rcDataObjRename(ClientConn* conn, DataObjCopyInp* dataObjRenameInp) {
    return procApiRequest(conn, DATA_OBJ_RENAME_AN, dataObjRenameInp, nullptr, nullptr, nullptr);
}

int rcObjStat(ClientConn* conn, DataObjInp* dataObjInp, KoltObjStat** koltObjStatOut) {
    return procApiRequest(conn, OBJ_STAT_AN, dataObjInp, nullptr, outPtr(koltObjStatOut), nullptr);
}

int apiQuerySpecColl(ClientConn* conn, DataObjInp* specCollInp, GenQueryOut** genQueryOut) {
    return procApiRequest(conn, QUERY_SPEC_COLL_AN, specCollInp, nullptr, outPtr(genQueryOut), nullptr);
}

// Passes no output record: the count comes back as the return value and the data in the byte
// stream.
int apiDataObjRead(ClientConn* conn, OpenedDataObjInp* dataObjReadInp, BytesBuf* dataObjReadOutBBuf) {
    return procApiRequest(conn, DATA_OBJ_READ_AN, dataObjReadInp, nullptr, nullptr, dataObjReadOutBBuf);
}

int apiDataObjWrite(ClientConn* conn, OpenedDataObjInp* dataObjWriteInp, BytesBuf* dataObjWriteInpBBuf) {
    return procApiRequest(conn, DATA_OBJ_WRITE_AN, dataObjWriteInp, dataObjWriteInpBBuf, nullptr, nullptr);
}

int apiRmColl(ClientConn* conn, CollInpNew* rmCollInp, CollOprStat** collOprStat) {
    return procApiRequest(conn, RM_COLL_AN, rmCollInp, nullptr, outPtr(collOprStat), nullptr);
}

int apiCollCreate(ClientConn* conn, CollInpNew* collCreateInp) {
    return procApiRequest(conn, COLL_CREATE_AN, collCreateInp, nullptr, nullptr, nullptr);
}

int apiGetHostForPut(ClientConn* conn, DataObjInp* dataObjInp, char** outHost) {
    return procApiRequest(conn, GET_HOST_FOR_PUT_AN, dataObjInp, nullptr, outPtr(outHost), nullptr);
}

int rcGenQuery(ClientConn* conn, GenQueryInp* genQueryInp, GenQueryOut** genQueryOut) {
    return procApiRequest(conn, GEN_QUERY_AN, genQueryInp, nullptr, outPtr(genQueryOut), nullptr);
}

// Sends neither record nor bytes. The parameter hides the type of the same name inside the body,
// which works because outPtr deduces the type.
int rcAuthRequest(ClientConn* conn, authRequestOut** authRequestOut) {
    return procApiRequest(conn, AUTH_REQUEST_AN, nullptr, nullptr, outPtr(authRequestOut), nullptr);
}

int rcAuthResponse(ClientConn* conn, authResponseInp* authResponseInp) {
    return procApiRequest(conn, AUTH_RESPONSE_AN, authResponseInp, nullptr, nullptr, nullptr);
}

int apiModAVUMetadata(ClientConn* conn, ModAVUMetadataInp* modAVUMetadataInp) {
    return procApiRequest(conn, MOD_AVU_METADATA_AN, modAVUMetadataInp, nullptr, nullptr, nullptr);
}

int apiModAccessControl(ClientConn* conn, modAccessControlInp* modAccessControlInp) {
    return procApiRequest(conn, MOD_ACCESS_CONTROL_AN, modAccessControlInp, nullptr, nullptr, nullptr);
}

int apiUserAdmin(ClientConn* conn, userAdminInp* userAdminInp) {
    return procApiRequest(conn, USER_ADMIN_AN, userAdminInp, nullptr, nullptr, nullptr);
}
