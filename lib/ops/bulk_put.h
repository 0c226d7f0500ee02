#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/conn.h"
#include "ops/item_walk.h"

// Uploads of many small files, several in one request (BULK_PUT_AN) to a
// server that announces the call: the server writes them, makes them
// durable with one flush, and registers them in one transaction. Larger
// files, and every file for a server without the call, go one by one.

// Files up to this size (whose paths hold no line break) travel in
// batches; a batch holds at most BULK_PUT_BATCH_BYTES of file bytes, and
// the first one at most BULK_PUT_FIRST_BATCH_FILES files, each next one
// twice as many up to BULK_PUT_MAX_ENTRIES: the first files are stored
// (and reported) soon, and a large upload pays few flushes.
inline constexpr long long BULK_PUT_FILE_MAX = 1 << 20;
inline constexpr long long BULK_PUT_BATCH_BYTES = 16 << 20;
inline constexpr size_t BULK_PUT_FIRST_BATCH_FILES = 64;

// True when the connection's server named the bulk calls in its version.
bool serverTakesBulkPut(const ClientConn* conn);

class BulkPut {
public:
    // Puts one file on its own, as the caller would without batches.
    using Single = std::function<int(const TransferItem&)>;
    // Hears the status of each file once it is known.
    using Done = std::function<void(const TransferItem&, int status)>;

    // options: the request record of the transfer's single puts (its option
    // list is sent with each batch). checksumKeyWord: REG_CHKSUM_KW (the
    // server registers each file's MD5), VERIFY_CHKSUM_KW (each file's MD5
    // goes along too, for the server to compare), or null.
    BulkPut(ClientConn* conn, const DataObjInp& options, const char* checksumKeyWord, Single single, Done done);
    ~BulkPut();
    BulkPut(const BulkPut&) = delete;
    BulkPut& operator=(const BulkPut&) = delete;

    // Takes a file: into the batch (sent when full) or, when it is large,
    // put alone at once.
    void add(const TransferItem& item);
    // Sends the files held.
    void flush();

private:
    int read(const TransferItem& item, std::string& entry);
    void send();

    ClientConn* conn_;
    const DataObjInp& options_;
    const char* checksumKeyWord_;
    Single single_;
    Done done_;
    size_t batchFiles_ = BULK_PUT_FIRST_BATCH_FILES;
    std::vector<TransferItem> items_;
    std::vector<std::string> entries_;
    std::string bytes_;
};
