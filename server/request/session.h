#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/pack.h"
#include "server/access/identity.h"
#include "server/base/spare_block.h"

class Catalogue;
class Dispatcher;
struct ServerConfig;
class SecretStore;
class LoginThrottle;
class UserSessions;
class RecordBudget;
class ServerSelf;
struct MsgHeader;
struct ApiReply;
struct ApiRequest;

// How far a connection has come; its session moves it on.
enum class ConnectionStage : int { Connected, StartedUp, LoggedIn };

// What the session of a connection tells the pool, from its own thread.
struct ConnectionState {
    std::atomic<ConnectionStage> stage{ConnectionStage::Connected};
    // "name#zone" of the login, written before stage becomes LoggedIn; empty
    // for another server of the zone.
    std::string account;
};

// A malloc'ed message part, freed when it goes out of scope unless released.
class OwnedBytes {
public:
    OwnedBytes() = default;
    ~OwnedBytes() { reset(); }
    OwnedBytes(const OwnedBytes&) = delete;
    OwnedBytes& operator=(const OwnedBytes&) = delete;

    BytesBuf& raw() { return bytes_; }
    const BytesBuf& raw() const { return bytes_; }
    void reset() {
        std::free(bytes_.buf);
        bytes_ = BytesBuf{0, nullptr};
    }
    // Hands the block to the caller, who frees it.
    BytesBuf release() {
        BytesBuf out = bytes_;
        bytes_ = BytesBuf{0, nullptr};
        return out;
    }

private:
    BytesBuf bytes_{0, nullptr};
};

// One message of the client as the request loop reads it.
struct IncomingRequest {
    std::string type;
    int apiNumber = 0;  // the message's intInfo
    OwnedBytes record;
    OwnedBytes byteStream;
    size_t streamCapacity = 0;  // of the block byteStream was read into
};

// What a session shares with its server; either may be absent (tests, fuzzing).
struct SessionLinks {
    ConnectionState* state = nullptr;   // moved on at the startup and at the login
    LoginThrottle* throttle = nullptr;  // slows failed logins
    UserSessions* users = nullptr;      // caps the sessions of one account
    RecordBudget* memory = nullptr;     // bounds the requests in flight of all sessions
    ServerSelf* self = nullptr;         // the server's entry and logins to other servers
};

// One client connection: the startup, the login state and the request loop.
// A session runs on its own thread and is used by nothing else.
class Session {
public:
    Session(int socketFd, const ServerConfig& config, Catalogue& catalogue, const Dispatcher& dispatcher,
            const SecretStore& secrets, SessionLinks links = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Reads the startup, answers the version and serves requests until the
    // client disconnects, the connection breaks or stop is requested.
    void run();

    const ServerConfig& config() const { return config_; }
    Catalogue& catalogue() { return catalogue_; }
    const SecretStore& secrets() const { return secrets_; }
    int protocol() const { return protocol_; }
    int socketFd() const { return sock_; }
    bool authenticated() const { return authenticated_; }
    const Identity& identity() const { return identity_; }
    const std::string& peerAddress() const { return peerAddress_; }

    // Extra exchanges for handlers with multi-message flows.
    // Sends one "KOLT_API_REPLY" (e.g. a 99999996 progress reply) with an
    // optional output record packed by its instruction name. 0 or a status.
    int sendReply(int status, const char* outInstruction, const void* outRecord, const BytesBuf* byteStream = nullptr);
    // Reads a bare 4-byte big-endian integer (the client's acknowledgement).
    int readInt(int& value);
    // Reads one more framed message (type, intInfo and parts). Parts are
    // malloc'ed and owned by the caller; lengths are bounded like requests.
    int readMessage(std::string& type, int& intInfo, BytesBuf& record, BytesBuf& byteStream);
    // A malloc-compatible block of at least len bytes for a reply's byte
    // stream (ApiReply::outBytes); the session's spare block when it fits.
    // Null when the server's memory for requests is used up.
    void* takeBlock(size_t len);

    // Per-connection state of handlers (open descriptors, ...), by name.
    std::map<std::string, std::shared_ptr<void>>& handlerState() { return handlerState_; }
    // The idle time-out does not end the connection while busy() is true
    // (a handler's state that waits for more requests, such as an open
    // transfer).
    void keepAwakeWhile(std::function<bool()> busy) { awakeWhile_.push_back(std::move(busy)); }

    // Login support (auth handlers).
    std::string& pendingChallenge() { return challenge_; }
    const std::string& startupProxyUser() const { return startupProxyUser_; }
    const std::string& startupProxyZone() const { return startupProxyZone_; }
    const std::string& startupClientUser() const { return startupClientUser_; }
    const std::string& startupClientZone() const { return startupClientZone_; }
    // Logs the connection in as identity: 0, or SYS_EXCEED_CONNECT_CNT (with
    // a message in reply) when its account holds every session it may.
    [[nodiscard]] int setAuthenticated(Identity identity, ApiReply& reply);
    LoginThrottle* loginThrottle() const { return links_.throttle; }
    ServerSelf* serverSelf() const { return links_.self; }
    // Waits until the time point unless the peer hangs up or the server ends
    // the connection first (false then). Data the peer sends meanwhile waits.
    bool waitUnlessPeerLeaves(std::chrono::steady_clock::time_point until);

private:
    bool readStartup();
    // Waits for the next request of a logged-in client up to the idle
    // time-out, unless a transfer is open; false when it did not come.
    bool awaitRequest();
    // One request: read, dispatch to its handler, send the reply.
    bool serveOne();
    // Reads the next message into in: 0, or the status of readBoundedMessage.
    int readRequest(IncomingRequest& in);
    // False for a disconnect or a message that is no API request (logged).
    bool isApiRequest(const IncomingRequest& in) const;
    // The login gate, the unpacking of the input record and the handler
    // call: the reply status.
    int dispatch(IncomingRequest& in, ApiReply& reply);
    int callHandler(const ApiRequest& request, ApiReply& reply);
    // Sends the "KOLT_API_REPLY" of a handler's reply; false when the
    // connection broke.
    bool sendApiReply(int apiNumber, int status, const ApiReply& reply);
    // With a spareCapacity, the byte stream is read into the spare block when
    // it fits; *spareCapacity receives the capacity of the block handed out.
    int readBoundedMessage(std::string& type, int& intInfo, BytesBuf& record, BytesBuf& error, BytesBuf& byteStream,
                           size_t* spareCapacity = nullptr);
    // After a request: keeps its blocks for the next one, or lets the spare
    // go when the request moved no bytes.
    void keepBlocks(BytesBuf& byteStream, size_t streamCapacity, BytesBuf& replyBytes);
    // Before the parts of a logged-in client's request are read: the memory
    // they need within this connection's bound and the server's budget,
    // waiting a little for the budget. 0, or a refusal (its text in
    // refusal_) once the parts were read and dropped.
    int reserveParts(const MsgHeader& header);
    // Sets what this session holds of the server's budget; false when the
    // budget has not that much free.
    bool holdBytes(size_t bytes);
    // Reads and drops the announced parts; false when the connection broke.
    bool dropParts(const MsgHeader& header);
    // Answers a request refused by reserveParts.
    bool sendRefusal(int status);

    int sock_;
    const ServerConfig& config_;
    Catalogue& catalogue_;
    const Dispatcher& dispatcher_;
    const SecretStore& secrets_;
    int protocol_ = 0;
    bool authenticated_ = false;
    Identity identity_;
    std::string peerAddress_;
    std::string challenge_;
    std::string startupProxyUser_, startupProxyZone_, startupClientUser_, startupClientZone_;
    std::map<std::string, std::shared_ptr<void>> handlerState_;
    std::vector<std::function<bool()>> awakeWhile_;
    SpareBlock spare_;
    SessionLinks links_;
    std::string countedAccount_;  // in links_.users
    size_t heldBytes_ = 0;        // of links_.memory
    std::string refusal_;         // why the request just read was refused
    struct LentBlock {
        void* block = nullptr;
        size_t capacity = 0;
    } lent_;  // the last block of takeBlock in this request, with its capacity
};
