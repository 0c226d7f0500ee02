#include "services/get_batches.h"

#include "core/api_table.h"
#include "core/key_val.h"
#include "core/log.h"
#include "ops/bulk_get.h"
#include "ops/get_util.h"
#include "services/transfer_items.h"

GetBatches::GetBatches(ClientConn* conn, bool overwrite, bool verify, Done done) {
    koltArgs args{};
    args.forceFlag = overwrite ? 1 : 0;
    args.verifyChksumFlag = verify ? 1 : 0;
    if (!serverTakesBulkGet(conn) || initCondForGet(conn, &args, &options_) < 0) return;
    bulk_ = std::make_unique<BulkGet>(
        conn, options_,
        [conn, overwrite, verify](const TransferItem& item) { return nimboWinGetItem(conn, item, overwrite, verify); },
        [done = std::move(done)](const TransferItem& item, int status) {
            if (status < 0)
                writeLog(LOG_ERROR, "getCollUtil: getDataObjUtil failed for %s. status = %d", item.objPath.c_str(),
                         status);
            done(item, status);
        });
}

GetBatches::~GetBatches() {
    bulk_.reset();
    clearKeyVal(&options_.condInput);
}

bool GetBatches::take(const TransferItem& item) {
    if (bulk_ == nullptr || item.size > BULK_GET_FILE_MAX) return false;
    bulk_->add(item);
    return true;
}

void GetBatches::flush() {
    if (bulk_ != nullptr) bulk_->flush();
}
