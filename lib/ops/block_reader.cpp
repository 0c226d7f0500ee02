/*
 * Keeps one read request ahead of the caller by alternating between two buffers. The constructor
 * sends the first request; each next() collects the outstanding reply, sends the following request
 * and returns the block just received. pending_ tells whether a reply is still due, and
 * sendStatus_ keeps a failure to send for the next call to report.
 */
#include "ops/block_reader.h"

#include <cstdlib>

#include "core/api.h"
#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/large_block.h"
#include "core/log.h"
#include "ops/transfer_control.h"

BlockReader::BlockReader(ClientConn* conn, int l1descInx)
    : conn_(conn), l1descInx_(l1descInx), apiInx_(apiTableLookup(DATA_OBJ_READ_AN)) {
    for (int i = 0; i < 2; ++i) {
        bufs_[i].buf = allocLargeBlock(TRANS_BLOCK_SIZE);
        capacity_[i] = bufs_[i].buf != nullptr ? TRANS_BLOCK_SIZE : 0;
    }
    sendStatus_ = sendRequest();
}

BlockReader::~BlockReader() {
    // The outstanding reply is read into one of the buffers, so this must come before they are
    // freed.
    drain();
    for (BytesBuf& b : bufs_) free(b.buf);
}

int BlockReader::sendRequest() {
    if (apiInx_ < 0) return apiInx_;
    if (bufs_[0].buf == nullptr || bufs_[1].buf == nullptr) return SYS_MALLOC_ERR;
    OpenedDataObjInp readInp{};
    readInp.l1descInx = l1descInx_;
    readInp.len = TRANS_BLOCK_SIZE;
    int status = sendApiRequest(conn_, apiInx_, &readInp, nullptr);
    if (status < 0) return status;
    conn_->lastApiRow = apiInx_;
    pending_ = true;
    return 0;
}

void BlockReader::drain() {
    if (!pending_) return;
    BytesBuf& spare = bufs_[current_ ^ 1];
    spare.buflen = capacity_[current_ ^ 1];
    readAndProcApiReply(conn_, apiInx_, nullptr, &spare);
    capacity_[current_ ^ 1] = spare.buflen > capacity_[current_ ^ 1] ? spare.buflen : capacity_[current_ ^ 1];
    pending_ = false;
}

int BlockReader::next(const char** data) {
    if (sendStatus_ < 0) return sendStatus_;
    if (!pending_) return 0;
    // The first reply lands in bufs_[1], the second in bufs_[0], and the third overwrites the
    // first. That is why a block stays valid across one further call.
    current_ ^= 1;
    BytesBuf& buf = bufs_[current_];
    buf.buflen = capacity_[current_];
    int got = readAndProcApiReply(conn_, apiInx_, nullptr, &buf);
    pending_ = false;
    // The reply may have replaced the block with a larger one.
    if (buf.buflen > capacity_[current_]) capacity_[current_] = buf.buflen;
    // No request follows an empty reply, so pending_ stays false and later calls return 0 without
    // touching the connection.
    if (got <= 0) return got;
    if (got > buf.buflen || got > TRANS_BLOCK_SIZE) {
        writeLog(LOG_ERROR, "getFile: Read %d bytes, Wrote %d bytes.\n ", got, 0);
        return SYS_COPY_LEN_ERR;
    }
    sendStatus_ = sendRequest();
    if (sendStatus_ < 0) return sendStatus_;
    *data = static_cast<const char*>(buf.buf);
    return got;
}
