#pragma once

#include <functional>
#include <optional>
#include <string>

// What the recursive walks of put, get, cp and repl find: the items to
// move, handed to a sink in walk order (each collection or local folder is
// made before the items in it are handed out). The sequential utilities
// move each item at once; parallel jobs take them from the sink.

// One thing to move: a local file and its data object (put, get), a data
// object and its copy (cp), or a data object (repl).
struct TransferItem {
    std::string localPath;
    std::string objPath;
    long long size = 0;
    int mode = 0;          // put: the local file's mode; get: the object's data mode
    bool inTree = false;   // found by the walk of a folder or collection, not given as a source
    std::string copyPath;  // cp: the new object (localPath is not used then)
};

// A sink gives the item's status, which the walk notes (and logs) as it
// notes its entries', or no status when it takes no more: the item is left
// and the walk hands out nothing further.
using ItemSink = std::function<std::optional<int>(const TransferItem&)>;

class ItemWalk {
public:
    explicit ItemWalk(ItemSink sink) : sink_(std::move(sink)) {}
    // The sink's status for the item; 0 once the walk has stopped.
    int hand(const TransferItem& item) {
        if (stopped_) return 0;
        const std::optional<int> status = sink_(item);
        stopped_ = !status.has_value();
        return status.value_or(0);
    }
    bool stopped() const { return stopped_; }

private:
    ItemSink sink_;
    bool stopped_ = false;
};
