#pragma once

#include <memory>
#include <string>

#include "core/conn.h"
#include "core/env.h"
#include "ops/kolt_args.h"
#include "services/item_batches.h"
#include "services/transfer_items.h"

class BulkPut;

// The small files of an upload, sent in batches on one connection when its
// server takes them (ops/bulk_put.h), beside the jobs that move the others.
class PutBatches : public ItemBatches {
public:
    // done hears each batched file's status once its batch is sent; failures
    // are logged as nimboWinPutItem logs them.
    PutBatches(ClientConn* conn, const std::string& rescName, bool overwrite, const TransferChecks& checks, Done done);
    ~PutBatches() override;
    PutBatches(const PutBatches&) = delete;
    PutBatches& operator=(const PutBatches&) = delete;

    // False for a file to be moved on its own (nimboWinPutItem).
    bool take(const TransferItem& item) override;
    void flush() override;

private:
    koltEnv env_{};
    koltArgs args_{};
    DataObjInp options_{};
    std::unique_ptr<BulkPut> bulk_;
};
