#include "server/api/data_handlers.h"

#include "core/api_table.h"
#include "server/api/bulk_get.h"
#include "server/api/bulk_put.h"
#include "server/api/data_requests.h"
#include "server/names/spec_coll.h"
#include "server/request/dispatch.h"
#include "server/zone/remote_data.h"

void registerDataHandlers(Dispatcher& dispatcher) {
    dispatcher.add(DATA_OBJ_PUT_AN, handleDataObjPut);
    dispatcher.add(DATA_OBJ_GET_AN, handleDataObjGet);
    dispatcher.add(DATA_OBJ_READ_AN, handleDataObjRead);
    dispatcher.add(DATA_OBJ_WRITE_AN, handleDataObjWrite);
    dispatcher.add(OPR_COMPLETE_AN, handleOprComplete);
    dispatcher.add(QUERY_SPEC_COLL_AN, handleQuerySpecColl);
    dispatcher.add(DATA_OBJ_REPL_AN, handleDataObjRepl);
    dispatcher.add(DATA_OBJ_COPY_AN, handleDataObjCopy);
    dispatcher.add(DATA_OBJ_UNLINK_AN, handleDataObjUnlink);
    dispatcher.add(EXEC_MY_RULE_AN, handleExecMyRule);
    dispatcher.add(BULK_PUT_AN, handleBulkPut);
    dispatcher.add(BULK_GET_AN, handleBulkGet);
    registerZoneFileHandlers(dispatcher);
}
