/*
 * Connects API numbers to their handlers and puts a wrapper in front of the stat already
 * registered under 633. The wrapper answers for special collections and passes the rest on, so
 * this registration has to run after the ordinary stat was added.
 */
#include "server/data_handlers.h"

#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/records.h"
#include "server/bulk_put.h"
#include "server/data_records.h"
#include "server/data_requests.h"
#include "server/dispatch.h"
#include "server/logical_path.h"
#include "server/remote_data.h"
#include "server/spec_coll.h"

namespace {

Handler ordinaryStat = nullptr;

// Paths at or inside special collections are answered here; every other
// path goes to the catalogue's own stat.
int handleObjStat(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto* inp = static_cast<DataObjInp*>(request.inRecord);
    std::string path;
    if (inp && normaliseLogicalPath(slotText(inp->objPath), path) == 0) {
        KoltObjStat* stat = nullptr;
        int status = statSpecialPath(session, path, &stat);
        // Status 1 means the path is not special and falls through; any other status, errors
        // included, is the final answer.
        if (status != 1) {
            if (stat) reply.setOutput(stat, freeKoltObjStat);
            return status;
        }
    }
    return ordinaryStat ? ordinaryStat(session, request, reply) : SYS_NOT_SUPPORTED;
}

}  // namespace

void registerDataHandlers(Dispatcher& dispatcher) {
    // Looked up before the add below: afterwards the lookup could return handleObjStat itself, and
    // the fallback would call itself without end.
    ordinaryStat = dispatcher.find(633);
    dispatcher.add(633, handleObjStat);
    dispatcher.add(606, handleDataObjPut);
    dispatcher.add(608, handleDataObjGet);
    dispatcher.add(675, handleDataObjRead);
    dispatcher.add(676, handleDataObjWrite);
    dispatcher.add(626, handleOprComplete);
    dispatcher.add(645, handleQuerySpecColl);
    dispatcher.add(610, handleDataObjRepl);
    dispatcher.add(613, handleDataObjCopy);
    dispatcher.add(615, handleDataObjUnlink);
    dispatcher.add(625, handleExecMyRule);
    dispatcher.add(BULK_PUT_AN, handleBulkPut);
    registerZoneFileHandlers(dispatcher);
}
