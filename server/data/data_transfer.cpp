/*
 * Carries a put or get from its opening to its end, in blocks or over a portal served by a worker
 * thread. openTransfer starts the worker if the portal is chosen and files the object in the
 * session's descriptor table, under the number returned to the client. The worker shares the
 * object with the session, so finishPortal has to join it before its status is read or the object
 * goes away. finishPut expects all bytes to have arrived, then checks, commits and registers them.
 */
#include "server/data/data_transfer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/records.h"
#include "server/base/config.h"
#include "server/data/content_registration.h"
#include "server/request/session.h"

namespace {

const char* const DESCRIPTORS_KEY = "data.descriptors";

}  // namespace

OpenObject::~OpenObject() {
    // Comes before the close because the worker may still be sending from fd.
    finishPortal(true);
    if (fd >= 0) ::close(fd);
}

// workerStatus is a plain int written by the worker, so it is read only after the join. The portal
// is reset at the end, which makes a further call return 0.
int OpenObject::finishPortal(bool cancel) {
    if (!portal) return 0;
    // A client that finishes before its stream came has given the portal up.
    if (cancel || !portal->streamsAccepted()) portal->cancel();
    if (worker.joinable()) worker.join();
    portal->close();
    portal.reset();
    return workerStatus;
}

int DescriptorTable::add(std::unique_ptr<OpenObject> object) {
    // The object was passed by value, so a refusal destroys it, and that also cancels a portal
    // already started.
    if (open_.size() >= MAX_OPEN_OBJECTS) return SYS_OUT_OF_FILE_DESC;
    // Takes the lowest free number: with 3 and 5 open, the next is 4.
    int inx = FIRST_L1_DESC;
    while (open_.count(inx)) inx++;
    open_[inx] = std::move(object);
    last_ = inx;
    return inx;
}

OpenObject* DescriptorTable::find(int l1descInx) {
    auto it = open_.find(l1descInx);
    return it == open_.end() ? nullptr : it->second.get();
}

std::unique_ptr<OpenObject> DescriptorTable::take(int l1descInx) {
    auto it = open_.find(l1descInx);
    if (it == open_.end()) return nullptr;
    auto object = std::move(it->second);
    open_.erase(it);
    // Falls back to the highest number still open: closing 5 while 3 and 4 remain gives 4.
    if (last_ == l1descInx) last_ = open_.empty() ? -1 : open_.rbegin()->first;
    return object;
}

int DescriptorTable::portalCount() const {
    int count = 0;
    for (const auto& [inx, object] : open_)
        if (object->portal) ++count;
    return count;
}

// Makes the table on first use and keeps it in the session's state. The callback holds a bare
// pointer to it, so the table must stay in its slot as long as the session may call back.
DescriptorTable& descriptorsOf(Session& session) {
    auto& slot = session.handlerState()[DESCRIPTORS_KEY];
    if (!slot) {
        auto table = std::make_shared<DescriptorTable>();
        // An open transfer waits for its blocks and completion, however long
        // the client takes between them.
        session.keepAwakeWhile([t = table.get()] { return !t->empty(); });
        slot = table;
    }
    return *static_cast<DescriptorTable*>(slot.get());
}

namespace {

// The portal worker: waits for the client's streams, then moves the bytes.
void movePortalBytes(Portal& portal, OpenObject& object) {
    // A result other than 0 skips both directions and becomes the worker's status.
    int result = portal.acceptStreams(PORTAL_ACCEPT_TIMEOUT_MS);
    if (result == 0 && object.isPut) {
        result = portal.receive(
            object.expectedSize,
            [&object](const char* data, int len, std::int64_t offset) {
                return object.writer.writeAt(data, static_cast<size_t>(len), offset);
            },
            PUT_OPR);
    } else if (result == 0) {
        result = portal.sendFile(object.size, object.fd, GET_OPR);
    }
    if (result < 0) writeLog(LOG_NOTICE, "portal transfer failed, status = %d", result);
    object.workerStatus = result;
}

int startPortal(Session& session, OpenObject& object, PortList& portList) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // Without an IPv4 address from the client's own connection, the portal is opened on loopback.
    if (::getsockname(session.socketFd(), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET)
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto portal = std::make_unique<Portal>();
    int status = portal->open(session.config().portalStreams, local.sin_addr.s_addr);
    if (status < 0) return status;
    try {
        // The worker gets the portal's address directly, as object.portal is not set yet. Moving
        // the unique_ptr later does not change that address.
        object.worker = std::thread([p = portal.get(), o = &object] { movePortalBytes(*p, *o); });
    } catch (const std::system_error& e) {
        writeLog(LOG_ERROR, "portal transfer refused: no thread for it: %s", e.what());
        return SYS_MALLOC_ERR;
    }
    portal->fillPortList(portList);
    object.portal = std::move(portal);
    return 0;
}

}  // namespace

int openTransfer(Session& session, std::unique_ptr<OpenObject> object, std::int64_t size, PortalOprOut& out) {
    // Beyond its portals a connection moves the object in blocks, so it never
    // pins more threads than its setting allows.
    const bool portalFree = descriptorsOf(session).portalCount() < session.config().portalTransfersPerSession;
    if (session.config().portal && size >= PORTAL_THRESHOLD && !object->blockRoad && portalFree) {
        int status = startPortal(session, *object, out.portList);
        if (status < 0) return status;
        out.numThreads = session.config().portalStreams;
    }
    int inx = descriptorsOf(session).add(std::move(object));
    out.status = inx;
    out.l1descInx = inx;
    return inx;
}

int finishPut(Session& session, OpenObject& object, std::vector<ReplicaRow>& unused, std::string& error) {
    VaultWriter& writer = object.writer;
    // An expected size of 0 or less switches this check off.
    if (object.expectedSize > 0 && writer.size() != object.expectedSize) {
        error = "received " + std::to_string(writer.size()) + " bytes, expected " + std::to_string(object.expectedSize);
        return SYS_COPY_LEN_ERR;
    }
    std::string checksum;
    int status = 0;
    // Without a request for a checksum none is computed, and the content is registered with an
    // empty one.
    if (object.registerChecksum) {
        status = writer.checksum(checksum);
        if (status < 0) return status;
        KeyValPair given{};
        if (!object.verifyChksum.empty()) addKeyVal(&given, VERIFY_CHKSUM_KW, object.verifyChksum.c_str());
        if (!object.regChksum.empty()) addKeyVal(&given, REG_CHKSUM_KW, object.regChksum.c_str());
        status = checkClientChecksum(given, checksum, error);
        // Cleared before the status is tested, so a mismatch frees the pairs too.
        clearKeyVal(&given);
        if (status < 0) return status;
    }
    NewContent content = object.content;
    content.size = writer.size();
    content.checksum = checksum;
    // Comes after the checks, so a put that fails them is never committed to the vault. From here
    // on registerContent removes the file if registration fails.
    status = writer.commit(content.vaultRel);
    if (status < 0) return status;
    return registerContent(session, content, unused, error);
}
