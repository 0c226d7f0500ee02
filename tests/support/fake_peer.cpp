/*
 * Runs scripted TCP servers on loopback so that a test decides what a client receives and can
 * inspect what it sent. FakePeer stores its script as closures; start() hands them to serve(),
 * which accepts one connection, wraps it in a FakeSession, may answer the startup message, runs
 * the steps and then drains further messages. A framed message is a 4-byte big-endian header
 * length, an XML header, then the record, error and stream parts: FakeReply::wire() builds that
 * layout and FakeSession::readMessage() parses it. mutex_ guards the received messages, the client
 * descriptor and the connection count; the steps are read without it, so they must be complete
 * before start().
 */
#include "support/fake_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Bounds the header length a client may announce, so stray bytes are recorded instead of being
// used as a buffer size. The text "GET " read as a length would be 1195725856.
constexpr int MAX_PEER_HEADER_LEN = 1088;

// Returns a listening descriptor, or -1 with *port untouched. Binding to port 0 lets the kernel
// pick a free port, which getsockname then reads back, so parallel tests do not collide.
int listenOnLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0 || listen(fd, 8) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// Loops because recv may deliver a message in several pieces. got is set on failure too, which
// lets readMessage tell a clean close (0 bytes) from a prefix cut short.
bool readExact(int fd, void* buf, size_t len, size_t* got = nullptr) {
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t rc = recv(fd, p + done, len - done, 0);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        done += static_cast<size_t>(rc);
    }
    if (got != nullptr) *got = done;
    return done == len;
}

void writeExact(int fd, const void* buf, size_t len) {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < len) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the whole test process.
        ssize_t rc = send(fd, p + done, len - done, MSG_NOSIGNAL);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return;
        done += static_cast<size_t>(rc);
    }
}

// A zero or negative length means an absent part and reads nothing. After a short read, out keeps
// the announced size: with 10 bytes announced and 4 received, the last 6 are zero.
bool readPart(int fd, int len, std::string* out) {
    if (len <= 0) return true;
    out->resize(static_cast<size_t>(len));
    return readExact(fd, out->data(), out->size());
}

int acceptOne(int listenFd) {
    for (;;) {
        int fd = accept(listenFd, nullptr, nullptr);
        if (fd >= 0) {
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            return fd;
        }
        // Shutting down the listening socket makes accept fail with an error other than EINTR,
        // which is how the destructors get a waiting thread out of here.
        if (errno != EINTR) return fd;
    }
}

}  // namespace

std::string packRecordBytes(const void* record, const char* packInstName, int protocol) {
    BytesBuf* packed = nullptr;
    int status = packStruct(record, &packed, packInstName, nullptr, 0, protocol);
    EXPECT_GE(status, 0) << "packing " << packInstName;
    // EXPECT_GE records the failure but does not leave the function, so packed must not be touched
    // after an error.
    if (status < 0) return {};
    // The explicit length keeps zero bytes inside a packed record.
    std::string bytes(static_cast<const char*>(packed->buf), static_cast<size_t>(packed->buflen));
    freeBBuf(packed);
    return bytes;
}

std::string packErrorStack(const std::vector<std::pair<int, std::string>>& entries, int protocol) {
    // Sized once and never grown, because ptrs holds addresses of its elements; both vectors must
    // outlive the packing call below.
    std::vector<RErrMsg> msgs(entries.size());
    std::vector<RErrMsg*> ptrs;
    for (size_t i = 0; i < entries.size(); i++) {
        msgs[i].status = entries[i].first;
        std::snprintf(msgs[i].msg, sizeof(msgs[i].msg), "%s", entries[i].second.c_str());
        ptrs.push_back(&msgs[i]);
    }
    RError stack{static_cast<int>(entries.size()), ptrs.empty() ? nullptr : ptrs.data()};
    return packRecordBytes(&stack, "RError_PI", protocol);
}

FakeReply FakeReply::status(int intInfo) {
    FakeReply reply;
    reply.intInfo = intInfo;
    return reply;
}

FakeReply& FakeReply::ofType(const std::string& messageType) {
    type = messageType;
    return *this;
}

// Packs at once, so rec need not outlive the call.
FakeReply& FakeReply::record(const void* rec, const char* packInstName, int protocol) {
    recordBytes = packRecordBytes(rec, packInstName, protocol);
    return *this;
}

FakeReply& FakeReply::rawRecord(const std::string& packed) {
    recordBytes = packed;
    return *this;
}

FakeReply& FakeReply::errors(const std::vector<std::pair<int, std::string>>& entries, int protocol) {
    errorBytes = packErrorStack(entries, protocol);
    return *this;
}

FakeReply& FakeReply::byteStream(const std::string& data) {
    streamBytes = data;
    return *this;
}

void* FakeReceived::unpack(const char* packInstName, int protocol) const {
    void* out = nullptr;
    int status = unpackStruct(record.data(), static_cast<int>(record.size()), &out, packInstName, nullptr, protocol);
    EXPECT_GE(status, 0) << "unpacking " << packInstName;
    return status < 0 ? nullptr : out;
}

// False ends serve()'s drain loop. A close between messages leaves no entry, while a message whose
// parts were cut short is still recorded before false is returned.
bool FakeSession::readMessage(FakeReceived* out) {
    FakeReceived msg;
    uint32_t netLen = 0;
    size_t got = 0;
    if (!readExact(fd, &netLen, 4, &got)) {
        if (got > 0) {
            msg.kind = FakeReceived::RawBytes;
            msg.bytes.assign(reinterpret_cast<const char*>(&netLen), got);
            record(msg);
        }
        return false;
    }
    int len = static_cast<int>(ntohl(netLen));
    // Lengths above the int range turn negative here, so FF FF FF FF becomes -1 and is refused by
    // the same test as zero.
    if (len <= 0 || len > MAX_PEER_HEADER_LEN) {
        msg.kind = FakeReceived::RawBytes;
        msg.bytes.assign(reinterpret_cast<const char*>(&netLen), 4);
        record(msg);
        return false;
    }
    msg.headerXml.resize(static_cast<size_t>(len));
    if (!readExact(fd, msg.headerXml.data(), msg.headerXml.size())) return false;
    void* header = nullptr;
    // The header is XML whatever protocol the record and error parts use.
    if (unpackStruct(msg.headerXml.data(), len, &header, "MsgHeader_PI", nullptr, PROT_XML) < 0) {
        msg.kind = FakeReceived::RawBytes;
        msg.bytes = msg.headerXml;
        record(msg);
        return false;
    }
    std::memcpy(&msg.header, header, sizeof(MsgHeader));
    std::free(header);
    // The parts are read in wire order, and && stops at the first one cut short, since nothing
    // after it could be located.
    bool complete = readPart(fd, msg.header.msgLen, &msg.record) && readPart(fd, msg.header.errorLen, &msg.error) &&
                    readPart(fd, msg.header.bsLen, &msg.bytes);
    record(msg);
    if (out != nullptr) *out = msg;
    return complete;
}

// Takes four bytes with no framing, so it fits only where the client sends a bare integer; with
// fewer than four nothing is recorded.
bool FakeSession::readRawInt32(int* value) {
    uint32_t net = 0;
    if (!readExact(fd, &net, 4)) return false;
    FakeReceived msg;
    msg.kind = FakeReceived::RawInt32;
    msg.rawValue = static_cast<int>(ntohl(net));
    record(msg);
    if (value != nullptr) *value = msg.rawValue;
    return true;
}

// The lengths come from the parts themselves and must be set before the header is packed. The
// prefix counts only the header text: 300 bytes of XML give 00 00 01 2C.
std::string FakeReply::wire() const {
    MsgHeader header{};
    std::snprintf(header.type, sizeof(header.type), "%s", type.c_str());
    header.msgLen = static_cast<int>(recordBytes.size());
    header.errorLen = static_cast<int>(errorBytes.size());
    header.bsLen = static_cast<int>(streamBytes.size());
    header.intInfo = intInfo;
    std::string headerXml = packRecordBytes(&header, "MsgHeader_PI", PROT_XML);
    uint32_t netLen = htonl(static_cast<uint32_t>(headerXml.size()));
    std::string bytes(reinterpret_cast<const char*>(&netLen), 4);
    bytes += headerXml;
    bytes += recordBytes;
    bytes += errorBytes;
    bytes += streamBytes;
    return bytes;
}

void FakeSession::send(const FakeReply& reply) {
    const std::string bytes = reply.wire();
    writeExact(fd, bytes.data(), bytes.size());
}

void FakeSession::sendRaw(const std::string& bytes) { writeExact(fd, bytes.data(), bytes.size()); }

// Listening starts here rather than in start(), so port() is valid at once and an early client
// waits in the backlog.
FakePeer::FakePeer() {
    listenFd_ = listenOnLoopback(&port_);
    EXPECT_GE(listenFd_, 0) << "fake peer cannot listen";
    version_.status = 0;
    std::snprintf(version_.relVersion, sizeof(version_.relVersion), "kolt2.3");
    std::snprintf(version_.apiVersion, sizeof(version_.apiVersion), "d");
}

// Shutdown wakes a thread blocked in recv or accept without releasing the descriptor. The
// listening socket is closed only after the join, so its number cannot be reused while the thread
// still holds it.
FakePeer::~FakePeer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (clientFd_ >= 0) shutdown(clientFd_, SHUT_RDWR);
    }
    if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
}

FakePeer& FakePeer::answerStartup(bool on) {
    answerStartup_ = on;
    return *this;
}

FakePeer& FakePeer::version(const Version& v) {
    version_ = v;
    return *this;
}

FakePeer& FakePeer::versionStatus(int status) {
    version_.status = status;
    return *this;
}

FakePeer& FakePeer::keepRecords(bool on) {
    keepRecords_ = on;
    return *this;
}

FakePeer& FakePeer::expectRequest() {
    return run([](FakeSession& s) { s.readMessage(); });
}

FakePeer& FakePeer::reply(const FakeReply& reply) {
    // Captures a copy, because the step runs later on the peer thread, when a temporary reply
    // would be gone.
    return run([reply](FakeSession& s) { s.send(reply); });
}

FakePeer& FakePeer::readRawInt32() {
    return run([](FakeSession& s) { s.readRawInt32(); });
}

FakePeer& FakePeer::sendRaw(const std::string& bytes) {
    return run([bytes](FakeSession& s) { s.sendRaw(bytes); });
}

FakePeer& FakePeer::closeClient() {
    // Only shuts the connection down; serve() still owns the descriptor and closes it at the end.
    // Later reads see the end of the stream.
    return run([](FakeSession& s) { shutdown(s.fd, SHUT_RDWR); });
}

FakePeer& FakePeer::run(std::function<void(FakeSession&)> step) {
    steps_.push_back(std::move(step));
    return *this;
}

void FakePeer::start() {
    thread_ = std::thread([this] { serve(); });
}

void FakePeer::join() {
    if (thread_.joinable()) thread_.join();
}

// Runs on the peer thread for a single connection. It returns early when accept fails, as it does
// when the destructor shuts down a listener nobody connected to.
void FakePeer::serve() {
    int fd = acceptOne(listenFd_);
    if (fd < 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clientFd_ = fd;
        connections_++;
    }
    FakeSession session;
    session.fd = fd;
    // The lock is taken per message, so a test may call received() while the script is still
    // running.
    session.record = [this](const FakeReceived& msg) {
        if (!keepRecords_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(msg);
    };
    // If the startup message cannot be read, no version is sent, but the steps below still run.
    if (answerStartup_ && session.readMessage()) {
        session.send(FakeReply::status(0).ofType("KOLT_VERSION").record(&version_, "Version_PI", PROT_XML));
    }
    for (auto& step : steps_) step(session);
    while (session.readMessage()) {
    }
    // Closing and resetting under one lock keeps the destructor from shutting down a descriptor
    // number that has already been released.
    std::lock_guard<std::mutex> lock(mutex_);
    close(fd);
    clientFd_ = -1;
}

std::vector<FakeReceived> FakePeer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// Filters the startup message by its type, not its position, so the result is the same when
// answerStartup is off and a step reads that message.
std::vector<FakeReceived> FakePeer::requests() const {
    std::vector<FakeReceived> out;
    for (const FakeReceived& msg : received()) {
        if (msg.kind == FakeReceived::Message && std::strcmp(msg.header.type, "KOLT_CONNECT") != 0) out.push_back(msg);
    }
    return out;
}

int FakePeer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

FakeListener::FakeListener(int maxConnections, std::function<void(int fd, int index)> handler)
    : max_(maxConnections), handler_(std::move(handler)) {
    listenFd_ = listenOnLoopback(&port_);
    EXPECT_GE(listenFd_, 0) << "fake listener cannot listen";
    // Started last, once the socket and handler it uses are ready. Connections are served strictly
    // in turn: a second client waits in the backlog until the handler returns.
    thread_ = std::thread([this] {
        for (int i = 0; i < max_; i++) {
            int fd = acceptOne(listenFd_);
            if (fd < 0) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                accepted_++;
            }
            if (handler_) handler_(fd, i);
            // The descriptor belongs to this loop, so a handler must not close it.
            close(fd);
        }
    });
}

FakeListener::~FakeListener() {
    // Wakes a pending accept, but not a running handler; the join waits until that handler
    // returns.
    if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
    join();
    if (listenFd_ >= 0) close(listenFd_);
}

int FakeListener::accepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

void FakeListener::join() {
    if (thread_.joinable()) thread_.join();
}

FullListener::FullListener() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 0) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "FullListener: no listener";
        return;
    }
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hang the
        // constructor.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Completed or still in progress, the attempts fill the backlog.
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // Held until destruction, since closing a socket would abandon an attempt still in
        // progress.
        fillers_.push_back(fd);
    }
}

FullListener::~FullListener() {
    for (int fd : fillers_) ::close(fd);
    if (listenFd_ >= 0) ::close(listenFd_);
}
