#pragma once

// A scripted fake server for protocol tests: replies a real server never
// sends, hostile byte sequences, and exact checks of what the client sent.
//
// A FakePeer listens on an ephemeral 127.0.0.1 port and serves ONE client
// connection on its own thread:
//   1. unless answerStartup(false): reads the client's "KOLT_CONNECT" message
//      and answers with the version record (version(), default status 0,
//      "kolt2.3", "d");
//   2. runs the script steps in order;
//   3. then keeps reading messages until the client closes, recording them
//      (so a test can check that nothing else was sent).
// Everything read is recorded in received() (startup message included, as
// entry 0 when answerStartup is on). Records are packed with this library's
// engine, in the protocol the test chooses.
//
// Example:
//   FakePeer peer;
//   peer.expectRequest()
//       .reply(FakeReply::status(0).record(genQueryOut, "GenQueryOut_PI", PROT_NATIVE));
//   peer.start();
//   ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "zone", 0, &err);
//   ... rcGenQuery(conn, ...) ...
//   closeConnection(conn);
//   peer.join();
//   EXPECT_EQ(peer.received()[1].header.intInfo, 702);
//
// Replies that depend on the request use a custom step:
//   peer.run([](FakeSession& s) {
//       FakeReceived req;
//       while (s.readMessage(&req) && req.header.intInfo == 702) s.send(nextPage(req));
//   });
//
// Add every step before start(). join() returns once the client has closed
// the connection (closeConnection) or a closeClient() step ran; the
// destructor unblocks and joins the thread, so a failed test does not hang.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/pack.h"
#include "core/records.h"

// Packs a record with the library's tables; fails the current test on error.
std::string packRecordBytes(const void* record, const char* packInstName, int protocol);
// An RError_PI stack of (status, message) entries.
std::string packErrorStack(const std::vector<std::pair<int, std::string>>& entries, int protocol);

// One message the peer sends.
struct FakeReply {
    std::string type = "KOLT_API_REPLY";
    int intInfo = 0;
    std::string recordBytes;  // packed record part
    std::string errorBytes;   // packed error part
    std::string streamBytes;  // byte stream part

    static FakeReply status(int intInfo);
    FakeReply& ofType(const std::string& messageType);
    FakeReply& record(const void* rec, const char* packInstName, int protocol);
    FakeReply& rawRecord(const std::string& packed);
    FakeReply& errors(const std::vector<std::pair<int, std::string>>& entries, int protocol);
    FakeReply& byteStream(const std::string& data);
    // The framed message as it goes on the wire.
    std::string wire() const;
};

// One thing the peer read.
struct FakeReceived {
    enum Kind { Message, RawInt32, RawBytes };
    Kind kind = Message;
    std::string headerXml;  // the packed header text as it arrived
    MsgHeader header{};
    std::string record;
    std::string error;
    std::string bytes;
    int rawValue = 0;  // RawInt32

    // Unpacks the record part into a new record (free with freeRecord /
    // free()); fails the current test on error.
    void* unpack(const char* packInstName, int protocol) const;
};

// The accepted connection, handed to custom steps (run()).
struct FakeSession {
    int fd = -1;
    std::function<void(const FakeReceived&)> record;

    // Reads and records one framed message; false when the client closed or
    // the bytes were not a message (what arrived is recorded as RawBytes).
    bool readMessage(FakeReceived* out = nullptr);
    // Reads and records a raw 4-byte big-endian value.
    bool readRawInt32(int* value = nullptr);
    void send(const FakeReply& reply);
    void sendRaw(const std::string& bytes);
};

class FakePeer {
public:
    FakePeer();
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    int port() const { return port_; }

    // Startup handling.
    FakePeer& answerStartup(bool on);
    FakePeer& version(const Version& v);
    FakePeer& versionStatus(int status);
    // Off: messages are read but not kept (long-running loops, benchmarks).
    FakePeer& keepRecords(bool on);

    // Script steps, run in order after the startup.
    FakePeer& expectRequest();                    // read and record one message
    FakePeer& reply(const FakeReply& reply);      // send one message
    FakePeer& readRawInt32();                     // read a raw 4-byte big-endian value
    FakePeer& sendRaw(const std::string& bytes);  // arbitrary bytes (hostile peers)
    FakePeer& closeClient();                      // close the connection now
    FakePeer& run(std::function<void(FakeSession&)> step);

    void start();  // accept and serve on the peer thread
    void join();   // wait until the client closed (or closeClient ran)

    std::vector<FakeReceived> received() const;
    // Messages only, startup excluded: the requests in arrival order.
    std::vector<FakeReceived> requests() const;
    // Number of accepted connections (0 when the client never connected).
    int connections() const;

private:
    void serve();

    int listenFd_ = -1;
    int clientFd_ = -1;
    int port_ = 0;
    bool answerStartup_ = true;
    bool keepRecords_ = true;
    Version version_{};
    std::vector<std::function<void(FakeSession&)>> steps_;
    mutable std::mutex mutex_;
    std::vector<FakeReceived> received_;
    int connections_ = 0;
    std::thread thread_;
};

// A loopback listener that never accepts, its queue filled: the kernel
// drops further connection requests, so a connect to port() waits for ever
// unless limited.
class FullListener {
public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    int port() const { return port_; }

private:
    int listenFd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// A listener for secondary connections (portal streams): accepts up to
// maxConnections connections, one after the other, and calls handler with
// each socket and its index (0-based) on the listener's thread.
class FakeListener {
public:
    FakeListener(int maxConnections, std::function<void(int fd, int index)> handler);
    ~FakeListener();
    int port() const { return port_; }
    int accepted() const;
    void join();

private:
    int listenFd_ = -1;
    int port_ = 0;
    int max_;
    std::function<void(int, int)> handler_;
    mutable std::mutex mutex_;
    int accepted_ = 0;
    std::thread thread_;
};
