/*
 * Serves one client connection: a startup exchange, then a loop that waits for a request, reads
 * it, runs its handler and sends the reply, until the peer leaves, a read or send fails or the
 * idle time is over. The login state decides which message sizes and API numbers are accepted.
 * Memory for requests and replies is counted in heldBytes_ against a shared budget, and a spare
 * block is carried from one request to the next. A request refused for its size leaves its reason
 * in refusal_, which the loop turns into an error reply.
 */
#include "server/request/session.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/large_block.h"
#include "core/log.h"
#include "core/msg.h"
#include "core/pack.h"
#include "core/records.h"
#include "server/access/user_sessions.h"
#include "server/base/config.h"
#include "server/base/peer_address.h"
#include "server/base/record_budget.h"
#include "server/catalogue/catalogue.h"
#include "server/request/dispatch.h"

namespace {

constexpr int kMaxStartupLen = 920;
// Bounds the record part alone; before a login the error and stream parts have to be empty.
constexpr int kMaxPreLoginRecordLen = 4096;

void freePart(BytesBuf& b) {
    std::free(b.buf);
    b.buf = nullptr;
    b.buflen = 0;
}

// Packs an error stack with one entry per message, all carrying status.
BytesBuf* packErrors(const std::vector<std::string>& errors, int status, int protocol) {
    if (errors.empty()) return nullptr;
    // The stack points into these two local vectors, so it has to be packed before they go out of
    // scope. They get their full size at once, which keeps the entry addresses fixed while the
    // pointers are collected.
    std::vector<RErrMsg> entries(errors.size());
    std::vector<RErrMsg*> pointers(errors.size());
    for (size_t i = 0; i < errors.size(); ++i) {
        entries[i].status = status;
        // A message longer than the field is cut off, still with its terminating zero.
        std::snprintf(entries[i].msg, sizeof entries[i].msg, "%s", errors[i].c_str());
        pointers[i] = &entries[i];
    }
    RError stack{static_cast<int>(errors.size()), pointers.data()};
    BytesBuf* packed = nullptr;
    if (packStruct(&stack, &packed, "RError_PI", nullptr, 0, protocol) < 0) return nullptr;
    return packed;
}

}  // namespace

Session::Session(int socketFd, const ServerConfig& config, Catalogue& catalogue, const Dispatcher& dispatcher,
                 const SecretStore& secrets, SessionLinks links)
    : sock_(socketFd),
      config_(config),
      catalogue_(catalogue),
      dispatcher_(dispatcher),
      secrets_(secrets),
      peerAddress_(peerAddressOf(socketFd)),
      links_(links) {}

// countedAccount_ is set only after links_.users has admitted the account, so a non-empty name
// also means that links_.users is not null.
Session::~Session() {
    if (!countedAccount_.empty()) links_.users->leave(countedAccount_);
    if (links_.memory != nullptr) links_.memory->give(heldBytes_);
}

void Session::run() {
    if (!readStartup()) return;
    if (links_.state) links_.state->stage = ConnectionStage::StartedUp;
    while (serveOne()) {
    }
}

// The header is read first, because its lengths decide whether the body may be read at all. A
// caller that passes no spareCapacity never gets the spare block.
int Session::readBoundedMessage(std::string& type, int& intInfo, BytesBuf& record, BytesBuf& error,
                                BytesBuf& byteStream, size_t* spareCapacity) {
    MsgHeader header{};
    int status = readMsgHeader(sock_, &header);
    if (status < 0) return status;
    type = header.type;
    intInfo = header.intInfo;
    // Emptied before the checks below, so that a refusal leaves the caller nothing but empty parts
    // to free.
    record = BytesBuf{0, nullptr};
    error = BytesBuf{0, nullptr};
    byteStream = BytesBuf{0, nullptr};
    // Before a login only the small login requests are read, so no stranger
    // makes the server hold large buffers.
    if (!authenticated_ && (header.msgLen > kMaxPreLoginRecordLen || header.errorLen != 0 || header.bsLen != 0))
        return SYS_READ_MSG_BODY_LEN_ERR;
    if (authenticated_) {
        status = reserveParts(header);
        if (status < 0) return status;
    }
    if (spareCapacity != nullptr && header.bsLen > 0) {
        // The body read fills a block that is large enough instead of a new one.
        void* block = spare_.takeIfFits(static_cast<size_t>(header.bsLen), *spareCapacity);
        if (block != nullptr) byteStream = BytesBuf{static_cast<int>(*spareCapacity), block};
    }
    return readMsgBody(sock_, &header, &record, &byteStream, &error, protocol_);
}

// Sets the session's whole share of the budget, not an increment: with 10 held, asking for 30
// takes 20 more, and asking for 4 after that gives back 26. When the budget refuses, the share
// stays as it was. Without a budget nothing is counted.
bool Session::holdBytes(size_t bytes) {
    if (links_.memory == nullptr) return true;
    if (bytes > heldBytes_ && !links_.memory->take(bytes - heldBytes_)) return false;
    if (bytes < heldBytes_) links_.memory->give(heldBytes_ - bytes);
    heldBytes_ = bytes;
    return true;
}

// Reads the body away without storing it, so that the next read starts at a message header and the
// connection can go on after a refusal. 150000 bytes, for example, go in reads of 65536, 65536 and
// 18928.
bool Session::dropParts(const MsgHeader& header) {
    std::vector<char> scratch(64 * 1024);
    // The sum is made in long long, as three int lengths together may exceed an int.
    for (long long left = 0LL + header.msgLen + header.errorLen + header.bsLen; left > 0;) {
        const int n = static_cast<int>(std::min<long long>(left, static_cast<long long>(scratch.size())));
        if (sockReadAll(sock_, scratch.data(), n) != n) return false;
        left -= n;
    }
    return true;
}

// Returns 0 when the body may be read. Otherwise the body is discarded: SYS_MALLOC_ERR then comes
// with a reason in refusal_ and the session continues, while a failure to discard clears the
// reason, so that serveOne ends the connection instead of answering.
int Session::reserveParts(const MsgHeader& header) {
    // Parts past the protocol's bounds are refused by the read itself.
    if (header.msgLen > MAX_RECORD_PART_LEN || header.errorLen > MAX_ERROR_PART_LEN || header.bsLen > MAX_BS_PART_LEN)
        return 0;
    constexpr size_t MiB = 1024 * 1024;
    const size_t parts = static_cast<size_t>(header.msgLen) + static_cast<size_t>(header.errorLen);
    const size_t stream = static_cast<size_t>(header.bsLen);
    const size_t perSession = static_cast<size_t>(config_.recordMemoryPerSessionMiB) * MiB;
    if (stream > 0 && spare_.capacity() < stream) spare_.release();  // the read needs a new block
    // The spare counts with its full capacity even when the stream needs less of it. With a limit
    // of 64, a spare of 60, a record of 8 and a stream of 2, 68 is too much, so the spare goes and
    // the remaining 10 fit.
    if (parts + std::max(spare_.capacity(), stream) > perSession) spare_.release();
    if (parts + stream <= perSession) {
        // The budget is waited for a little: requests end all the time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (bool first = true;; first = false) {
            // The budget is asked before the clock is looked at, so there is at least one attempt.
            // If the first one fails the spare is given up, and the later ones may ask for less.
            if (holdBytes(parts + std::max(spare_.capacity(), stream))) return 0;
            if (first) spare_.release();
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        refusal_ = "the server holds as much as it may for requests in flight; try again later";
    } else {
        refusal_ = "a request of " + std::to_string(parts + stream) + " bytes is more than one connection may send (" +
                   std::to_string(config_.recordMemoryPerSessionMiB) + " MiB)";
    }
    writeLog(LOG_NOTICE, "connection from %s of %s: request refused: %s", peerAddress_.c_str(), countedAccount_.c_str(),
             refusal_.c_str());
    if (dropParts(header)) return SYS_MALLOC_ERR;
    refusal_.clear();
    return SYS_READ_MSG_BODY_LEN_ERR;
}

// Clears the reason once it is packed; left in place, it would make serveOne take a later broken
// read for a refusal and keep the connection. True means the reply went out and the next request
// may be read.
bool Session::sendRefusal(int status) {
    BytesBuf* errors = packErrors({refusal_}, status, protocol_);
    refusal_.clear();
    const bool sent = sendKoltMsg(sock_, KOLT_API_REPLY_T, nullptr, nullptr, errors, status, protocol_) >= 0;
    if (errors) freeBBuf(errors);
    return sent;
}

// Lends a block of at least len bytes, from the spare if it fits, else newly allocated within the
// budget; null when the budget refuses. lent_ remembers the real capacity, which keepBlocks needs
// when the block comes back as the reply's stream.
void* Session::takeBlock(size_t len) {
    size_t capacity = 0;
    const size_t spare = spare_.capacity();
    void* block = spare_.takeIfFits(len, capacity);
    // A spare too small for len is gone now.
    if (block == nullptr && holdBytes(std::max(heldBytes_, spare) - spare + len)) {
        block = allocLargeBlock(len);
        capacity = len;
    }
    lent_ = {block, capacity};
    return block;
}

// Takes over both buffers after the reply was sent and leaves the caller's parts empty, so neither
// may be freed or used afterwards.
void Session::keepBlocks(BytesBuf& byteStream, size_t streamCapacity, BytesBuf& replyBytes) {
    // A request with no stream in either direction lets the spare go, so a session that moves only
    // small records does not sit on a large block.
    if (byteStream.buf == nullptr && replyBytes.buf == nullptr) spare_.release();
    // A reused block may be larger than the stream it carried, so the greater of the two figures
    // is taken as its size.
    if (byteStream.buf != nullptr)
        spare_.keep(byteStream.buf, std::max(streamCapacity, static_cast<size_t>(std::max(byteStream.buflen, 0))));
    // A reply sent in a lent block may fill only a little of it: a block
    // more than twice as large as what it carried is not worth its room in
    // the budget while the session waits.
    size_t replyCapacity = static_cast<size_t>(std::max(replyBytes.buflen, 0));
    if (replyBytes.buf != nullptr && replyBytes.buf == lent_.block)
        replyCapacity = std::max(replyCapacity, lent_.capacity);
    // With a lent block of 100, a reply of 10 bytes is freed here (50 > 10), while one of 60 keeps
    // its block.
    if (replyCapacity / 2 > static_cast<size_t>(std::max(replyBytes.buflen, 0))) {
        std::free(replyBytes.buf);
        replyBytes.buf = nullptr;
    }
    lent_ = {};
    if (replyBytes.buf != nullptr) spare_.keep(replyBytes.buf, replyCapacity);
    byteStream = BytesBuf{0, nullptr};
    replyBytes = BytesBuf{0, nullptr};
    holdBytes(spare_.capacity());  // gives back all but the spare
}

// For messages inside a handler's own exchange. The record and the stream pass to the caller, who
// frees them; the error part is dropped.
int Session::readMessage(std::string& type, int& intInfo, BytesBuf& record, BytesBuf& byteStream) {
    BytesBuf error{0, nullptr};
    int status = readBoundedMessage(type, intInfo, record, error, byteStream);
    freePart(error);
    refusal_.clear();  // the handler's exchange ends with the status
    return status;
}

// The whole exchange uses the XML protocol, as the client's choice is known only from the record
// read here and applies from the first request on. Except for an unreadable header, a failure is
// answered with its status before false ends the session.
bool Session::readStartup() {
    MsgHeader header{};
    int status = readMsgHeader(sock_, &header);
    if (status < 0) {
        writeLog(LOG_NOTICE, "connection from %s: startup header unreadable, status = %d", peerAddress_.c_str(),
                 status);
        return false;
    }
    Version version{};
    std::snprintf(version.relVersion, sizeof version.relVersion, "kolt2.3");
    std::snprintf(version.apiVersion, sizeof version.apiVersion, "d%s%s", BULK_CALLS_MARK, BULK_GET_MARK);
    auto answer = [&](int code) {
        version.status = code;
        BytesBuf* packed = nullptr;
        if (packStruct(&version, &packed, "Version_PI", nullptr, 0, PROT_XML) == 0) {
            sendKoltMsg(sock_, KOLT_VERSION_T, packed, nullptr, nullptr, 0, PROT_XML);
            freeBBuf(packed);
        }
    };
    // The lengths are checked before the body is read, so an unknown peer can make the server read
    // no more than kMaxStartupLen bytes here.
    if (std::strcmp(header.type, KOLT_CONNECT_T) != 0 || header.msgLen <= 0 || header.msgLen > kMaxStartupLen ||
        header.errorLen != 0 || header.bsLen != 0) {
        writeLog(LOG_NOTICE, "connection from %s: bad startup message", peerAddress_.c_str());
        answer(SYS_HEADER_TPYE_LEN_ERR);
        return false;
    }
    BytesBuf record{0, nullptr}, error{0, nullptr}, bs{0, nullptr};
    status = readMsgBody(sock_, &header, &record, &bs, &error, PROT_XML);
    void* unpacked = nullptr;
    if (status >= 0) status = unpackStruct(record.buf, record.buflen, &unpacked, "StartupPack_PI", nullptr, PROT_XML);
    // Freed ahead of the status check, so the failing path releases them too.
    freePart(record);
    freePart(error);
    freePart(bs);
    if (status < 0) {
        writeLog(LOG_NOTICE, "connection from %s: startup record unreadable, status = %d", peerAddress_.c_str(),
                 status);
        answer(status);
        return false;
    }
    // Copied by value, so the unpacked record can be freed before its fields are used.
    const StartupPack startup = *static_cast<StartupPack*>(unpacked);
    std::free(unpacked);
    if (startup.nimboProt != PROT_NATIVE && startup.nimboProt != PROT_XML) {
        answer(SYS_INVALID_PROTOCOL_TYPE);
        return false;
    }
    protocol_ = startup.nimboProt;
    auto zoneOr = [&](const char* zone) { return zone[0] ? std::string(zone) : config_.zone; };
    startupProxyUser_ = startup.proxyUser;
    startupProxyZone_ = zoneOr(startup.proxyRcatZone);
    // The client falls back to the proxy, so the proxy's fields must be set first. A startup that
    // names only proxy user "ann" gives ann in the local zone for both.
    startupClientUser_ = startup.clientUser[0] ? startup.clientUser : startup.proxyUser;
    startupClientZone_ = startup.clientRcatZone[0] ? zoneOr(startup.clientRcatZone) : startupProxyZone_;
    // Whether the users exist is told only after a proof of the password:
    // an unknown name is accepted here and fails at the login as a wrong
    // password does.
    const int refusal = startupProxyZone_ != config_.zone || startupClientZone_ != config_.zone ? CAT_INVALID_ZONE : 0;
    if (refusal < 0) {
        writeLog(LOG_NOTICE, "connection from %s refused for %s#%s, status = %d", peerAddress_.c_str(),
                 startupProxyUser_.c_str(), startupProxyZone_.c_str(), refusal);
        answer(refusal);
        return false;
    }
    answer(0);
    return true;
}

// A record that does not pack still leads to a reply, with the packing status and no record, so
// that a waiting client gets an answer. The result tells about the sending alone.
int Session::sendReply(int status, const char* outInstruction, const void* outRecord, const BytesBuf* byteStream) {
    BytesBuf* packed = nullptr;
    if (outInstruction != nullptr && outRecord != nullptr) {
        int packStatus = packStruct(outRecord, &packed, outInstruction, nullptr, 0, protocol_);
        if (packStatus < 0) {
            writeLog(LOG_ERROR, "sendReply: packing %s failed, status = %d", outInstruction, packStatus);
            packed = nullptr;
            status = packStatus;
        }
    }
    int sent = sendKoltMsg(sock_, KOLT_API_REPLY_T, packed, byteStream, nullptr, status, protocol_);
    if (packed) freeBBuf(packed);
    return sent;
}

int Session::readInt(int& value) { return readRawInt32(sock_, &value); }

int Session::setAuthenticated(Identity identity, ApiReply& reply) {
    // Other servers of the zone carry many users' requests: not capped.
    const std::string account = identity.zoneServer ? "" : identity.proxyUser + "#" + identity.proxyZone;
    if (!account.empty() && links_.users != nullptr) {
        // The place is taken before any login state changes, so a refused login leaves the session
        // unauthenticated and the client may try again.
        if (!links_.users->enter(account)) {
            writeLog(LOG_NOTICE, "login of %s from %s refused: %zu sessions open", account.c_str(),
                     peerAddress_.c_str(), links_.users->perUser());
            reply.addError(account + " holds " + std::to_string(links_.users->perUser()) +
                           " sessions, as many as one user may");
            return SYS_EXCEED_CONNECT_CNT;
        }
        countedAccount_ = account;
    }
    identity_ = std::move(identity);
    authenticated_ = true;
    if (links_.state) {
        links_.state->account = account;
        links_.state->stage = ConnectionStage::LoggedIn;
    }
    return 0;
}

// False only when the idle time ran out. There is no limit before a login or with a setting of 0
// or less.
bool Session::awaitRequest() {
    const int seconds = config_.idleTimeoutSeconds;
    if (!authenticated_ || seconds <= 0) return true;
    // Asked once, before the wait: if one callback reports work, this round goes straight to the
    // read without a time limit.
    for (const auto& busy : awakeWhile_)
        if (busy()) return true;
    pollfd watch{sock_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&watch, 1, seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready != 0) return true;  // a request, a hang-up or an error: the read tells
    writeLog(LOG_NOTICE, "connection from %s of %s closed after %d s without a request", peerAddress_.c_str(),
             countedAccount_.c_str(), seconds);
    return false;
}

// True when the time is reached, false when the peer left or poll failed. Only the hang-up events
// are watched, so data that the client sends meanwhile does not end the wait.
bool Session::waitUnlessPeerLeaves(std::chrono::steady_clock::time_point until) {
    for (;;) {
        // Rounded up, since 0.4 ms cut down to 0 would end the wait early. The rest is computed
        // anew in each round, so interruptions do not prolong it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd watch{sock_, POLLRDHUP, 0};
        const int n = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) return false;
        if (n > 0) return false;  // hang-up, error or the read side ended
    }
}

bool Session::serveOne() {
    if (!awaitRequest()) return false;
    IncomingRequest in;
    int status = readRequest(in);
    // The refused body has already been read away, so after this reply the loop can go on with the
    // next request.
    if (status < 0 && !refusal_.empty()) return sendRefusal(status);
    if (status < 0 || !isApiRequest(in)) return false;
    ApiReply reply;
    status = dispatch(in, reply);
    in.record.reset();
    // A handler that answered on the socket itself counts as sent. This has to come before
    // keepBlocks, which takes away the stream that the reply sends.
    const bool keepGoing = reply.alreadySent || sendApiReply(in.apiNumber, status, reply);
    BytesBuf byteStream = in.byteStream.release();
    keepBlocks(byteStream, in.streamCapacity, reply.outBytes);
    return keepGoing;
}

// In a request the header's intInfo is the API number. An error part is read but not used.
int Session::readRequest(IncomingRequest& in) {
    OwnedBytes error;
    int status = readBoundedMessage(in.type, in.apiNumber, in.record.raw(), error.raw(), in.byteStream.raw(),
                                    &in.streamCapacity);
    // A refusal was already logged by reserveParts.
    if (status < 0 && refusal_.empty() && status != SYS_HEADER_READ_LEN_ERR)  // a plain close reads as a short header
        writeLog(LOG_NOTICE, "connection from %s: unreadable message, status = %d", peerAddress_.c_str(), status);
    return status;
}

// Both a disconnect and an unknown type end the session; only the latter is logged.
bool Session::isApiRequest(const IncomingRequest& in) const {
    if (in.type == KOLT_DISCONNECT_T) return false;
    if (in.type == KOLT_API_REQ_T) return true;
    writeLog(LOG_NOTICE, "connection from %s: unexpected message type %s", peerAddress_.c_str(), in.type.c_str());
    return false;
}

// The checks run from cheap to costly: known number, login, input present, input unpacks. Only
// then is the handler called, so it can rely on a non-empty input having been unpacked when the
// API table names one.
int Session::dispatch(IncomingRequest& in, ApiReply& reply) {
    const ApiDef* entry = findApiEntry(in.apiNumber);
    if (entry == nullptr) return SYS_UNMATCHED_API_NUM;
    const int apiNumber = in.apiNumber;
    if (!authenticated_ && apiNumber != AUTH_REQUEST_AN && apiNumber != AUTH_RESPONSE_AN &&
        apiNumber != SERVER_AUTH_REQUEST_AN && apiNumber != SERVER_AUTH_RESPONSE_AN) {
        reply.addError("log in first");
        return CAT_NO_ACCESS_PERMISSION;
    }
    const BytesBuf& record = in.record.raw();
    if (entry->inRecord != nullptr && record.buflen <= 0) return SYS_API_INPUT_ERR;
    ApiRequest request;
    request.apiNumber = apiNumber;
    // Only the pointer and length are copied: the buffer still belongs to the incoming request,
    // and serveOne hands it to keepBlocks later, so a handler must not free it.
    request.inBytes = in.byteStream.raw();
    request.inInstruction = entry->inRecord;
    int status = 0;
    if (entry->inRecord != nullptr) {
        status = unpackStruct(record.buf, record.buflen, &request.inRecord, entry->inRecord, nullptr, protocol_);
        if (status < 0) {
            writeLog(LOG_NOTICE, "connection from %s: API %d input does not unpack, status = %d", peerAddress_.c_str(),
                     apiNumber, status);
            return status;
        }
    }
    status = callHandler(request, reply);
    // Also reached after a handler threw, because callHandler turns standard exceptions into a
    // status.
    if (request.inRecord) freeStruct(request.inRecord, entry->inRecord, nullptr);
    return status;
}

int Session::callHandler(const ApiRequest& request, ApiReply& reply) {
    Handler handler = dispatcher_.find(request.apiNumber);
    if (handler == nullptr) return SYS_NOT_SUPPORTED;
    try {
        return handler(*this, request, reply);
    } catch (const CatalogueError& e) {
        writeLog(LOG_ERROR, "API %d: catalogue error: %s", request.apiNumber, e.what());
        return e.status;
    } catch (const std::exception& e) {
        writeLog(LOG_ERROR, "API %d: %s", request.apiNumber, e.what());
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
}

// Packs the output record when the handler set one and the API table names its instruction. False,
// for a failed send, ends the session.
bool Session::sendApiReply(int apiNumber, int status, const ApiReply& reply) {
    const ApiDef* entry = findApiEntry(apiNumber);
    const char* outInstruction = entry ? entry->outRecord : nullptr;
    BytesBuf* packed = nullptr;
    if (reply.outRecord && outInstruction) {
        int packStatus = packStruct(reply.outRecord.get(), &packed, outInstruction, nullptr, 0, protocol_);
        if (packStatus < 0) {
            writeLog(LOG_ERROR, "API %d: packing %s failed, status = %d", apiNumber, outInstruction, packStatus);
            packed = nullptr;
            // A packing failure replaces only a success: a handler's 0 becomes the packing status,
            // while its own negative status stays.
            if (status >= 0) status = packStatus;
        }
    }
    // Packed after the record, so the entries carry the final status, the same one the reply has.
    BytesBuf* errors = packErrors(reply.errors, status, protocol_);
    const BytesBuf* outBytes = reply.outBytes.buf ? &reply.outBytes : nullptr;
    const bool sent = sendKoltMsg(sock_, KOLT_API_REPLY_T, packed, outBytes, errors, status, protocol_) >= 0;
    if (packed) freeBBuf(packed);
    if (errors) freeBBuf(errors);
    return sent;
}
