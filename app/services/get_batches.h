#pragma once

#include <memory>

#include "core/conn.h"
#include "services/item_batches.h"

class BulkGet;

// The small objects of a download, asked for in batches on one connection
// when its server takes them (ops/bulk_get.h).
class GetBatches : public ItemBatches {
public:
    // done hears each batched object's status once its batch is in;
    // failures are logged as nimboWinGetItem logs them.
    GetBatches(ClientConn* conn, bool overwrite, bool verify, Done done);
    ~GetBatches() override;
    GetBatches(const GetBatches&) = delete;
    GetBatches& operator=(const GetBatches&) = delete;

    bool take(const TransferItem& item) override;
    void flush() override;

private:
    DataObjInp options_{};
    std::unique_ptr<BulkGet> bulk_;
};
