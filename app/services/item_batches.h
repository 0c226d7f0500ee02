#pragma once

#include <functional>

#include "ops/item_walk.h"

// The small files of a transfer, moved in batches on one connection when its
// server takes them (put_batches.h, get_batches.h), beside the jobs that
// move the others.
class ItemBatches {
public:
    using Done = std::function<void(const TransferItem& item, int status)>;

    virtual ~ItemBatches() = default;
    // True when the file went into a batch (done hears its status once the
    // batch is moved); false: it is to be moved on its own.
    virtual bool take(const TransferItem& item) = 0;
    // Moves the files held.
    virtual void flush() = 0;
};
