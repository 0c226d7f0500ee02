#pragma once

#include "core/conn.h"

// Reads an opened data object in blocks of TRANS_BLOCK_SIZE with one read
// request always ahead: the request for the next block is sent before the
// current block is handed out, so the server reads and sends it while the
// caller writes the current one. Requests and replies stay strictly in order
// on the connection; an outstanding reply is always read before the reader
// goes away, so the connection stays in step.
class BlockReader {
public:
    BlockReader(ClientConn* conn, int l1descInx);
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // The next block: its byte count (> 0) with *data pointing at the bytes
    // until the second following call (so one block can still be written
    // while the next arrives), 0 at the end of the object, or an error.
    int next(const char** data);

private:
    int sendRequest();
    void drain();

    ClientConn* conn_;
    int l1descInx_;
    int apiInx_;
    bool pending_ = false;
    int sendStatus_ = 0;
    BytesBuf bufs_[2] = {{0, nullptr}, {0, nullptr}};
    int capacity_[2] = {0, 0};
    int current_ = 0;
};
