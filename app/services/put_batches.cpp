#include "services/put_batches.h"

#include "core/key_val.h"
#include "core/log.h"
#include "ops/bulk_put.h"
#include "ops/put_util.h"
#include "services/helpers.h"

PutBatches::PutBatches(ClientConn* conn, const std::string& rescName, bool overwrite, const TransferChecks& checks,
                       Done done) {
    if (!serverTakesBulkPut(conn) || makeEnvWithResource(conn, rescName, &env_) < 0) return;
    args_.forceFlag = overwrite ? 1 : 0;
    setChecksumFlags(checks, args_);
    if (initCondForPut(conn, &env_, &args_, &options_) < 0) return;
    bulk_ = std::make_unique<BulkPut>(
        conn, options_, putChecksumKeyWord(&args_),
        [conn, rescName, overwrite, checks](const TransferItem& item) {
            return nimboWinPutItem(conn, rescName, item, overwrite, checks);
        },
        [done = std::move(done)](const TransferItem& item, int status) {
            if (status < 0)
                writeLog(LOG_ERROR, "putDirUtil: put %s failed. status = %d", item.localPath.c_str(), status);
            done(item, status);
        });
}

PutBatches::~PutBatches() {
    bulk_.reset();
    clearKeyVal(&options_.condInput);
}

bool PutBatches::take(const TransferItem& item) {
    if (bulk_ == nullptr || item.size > BULK_PUT_FILE_MAX) return false;
    bulk_->add(item);
    return true;
}

void PutBatches::flush() {
    if (bulk_ != nullptr) bulk_->flush();
}
