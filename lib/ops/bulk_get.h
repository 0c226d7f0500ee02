#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/conn.h"
#include "ops/item_walk.h"

// Downloads of many small objects, several in one reply (BULK_GET_AN) from
// a server that announces the call. The local files are those the walk
// named (item.localPath); the reply only supplies their bytes, and a reply
// line that does not answer the object asked on that line, bytes of
// another size than the listing's, or a checksum the bytes do not have,
// fail that file. Each file is written under a temporary name beside its
// target and renamed onto it once whole. Larger objects, and every object
// for a server without the call, go one by one.

// True when the connection's server names the bulk get in its version.
bool serverTakesBulkGet(const ClientConn* conn);

// False when the request's options need the single get (a replica or
// resource chosen).
bool bulkGetServes(const DataObjInp& options);

class BulkGet {
public:
    // Gets one object on its own, as the caller would without batches.
    using Single = std::function<int(const TransferItem&)>;
    // Hears the status of each object once it is known.
    using Done = std::function<void(const TransferItem&, int status)>;

    // options: the request record of the transfer's single gets (its
    // "forceFlag" lets a download replace an existing file).
    BulkGet(ClientConn* conn, const DataObjInp& options, Single single, Done done);
    ~BulkGet();
    BulkGet(const BulkGet&) = delete;
    BulkGet& operator=(const BulkGet&) = delete;

    // Takes an object: into the batch (sent when full) or, when it is large,
    // got alone at once.
    void add(const TransferItem& item);
    // Asks for the objects held.
    void flush();

private:
    void send();
    void answer(const std::string& lines, const BytesBuf& bytes);

    ClientConn* conn_;
    bool force_;
    Single single_;
    Done done_;
    size_t batchFiles_;
    long long batchBytes_ = 0;
    std::vector<TransferItem> items_;
};
