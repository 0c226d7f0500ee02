#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/pack.h"
#include "core/records.h"

struct ClientConn;

// A put or get that runs on the server of another host, over a link of its
// own (so that nothing else of the session waits behind it): the client's
// blocks, reads and completion are relayed there as descriptor inx. So that
// the two hops overlap instead of taking turns, a thread of the transfer
// reads a get moved in blocks a couple of blocks ahead of the client, and
// sends the blocks of a put on while the client sends the next ones; a
// failed block fails the blocks after it and the completion, so nothing
// that failed is ever registered.
struct RemoteTransfer {
    RemoteTransfer(std::string host, ClientConn* conn) : host(std::move(host)), conn(conn) {}
    ~RemoteTransfer();  // stops reading ahead and closes the link
    RemoteTransfer(const RemoteTransfer&) = delete;
    RemoteTransfer& operator=(const RemoteTransfer&) = delete;

    void startReadAhead();
    // Ends the thread (blocks of a put not yet sent are dropped); conn is the
    // caller's alone afterwards.
    void stopWorker();
    // The next bytes of a get, at most len, in a new block handed to out:
    // the count, 0 at the end, or the status of the failed read.
    int read(int len, BytesBuf& out);
    // Queues a copy of a block of a put: its length, or the failure of an
    // earlier block (its messages in failureMessages).
    int write(const OpenedDataObjInp& in, const BytesBuf& bytes);
    // Waits until every queued block is sent, then ends the thread: 0 or the
    // first failure.
    int finishWrites();
    const std::vector<std::string>& failureMessages() const { return failureMessages_; }

    std::string host;
    ClientConn* conn;
    int inx = -1;

private:
    struct Block {
        int status;  // bytes read, 0 at the end, or a failure
        BytesBuf bytes;
        int taken;  // bytes already handed out
    };
    struct PendingWrite {
        OpenedDataObjInp in;
        BytesBuf bytes;
    };
    void readAhead();
    void writeBehind();
    int readDirect(int len, BytesBuf& out);

    std::thread worker_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Block> blocks_;
    std::deque<PendingWrite> pending_;
    bool writing_ = false;  // a block is on its way
    int writeFailure_ = 0;
    std::vector<std::string> failureMessages_;
    bool stop_ = false;
};
