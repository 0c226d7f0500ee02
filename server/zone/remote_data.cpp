/*
 * Passes puts, gets, replications and copies on to the server of another host and turns its answer
 * into this server's reply. A request is rebuilt as a ForwardedInp and sent over a link from
 * linkFor; settle or settleTransfer then collects the messages and maps a broken link to one
 * status. Small data travels inside the exchange on the session's shared link. Larger data gets a
 * RemoteTransfer with its own link, which keepRemoteTransfer stores behind a local descriptor for
 * relayWrite, relayRead and relayComplete. RemoteReplica gives this server's own code the same
 * reads as a ByteSource.
 */
#include "server/zone/remote_data.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/api.h"
#include "core/api_table.h"
#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/opr_types.h"
#include "core/records.h"
#include "server/access/identity.h"
#include "server/base/config.h"
#include "server/base/data_records.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"
#include "server/data/data_transfer.h"
#include "server/data/read_source.h"
#include "server/data/request_options.h"
#include "server/data/storage_choice.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/vault/vault.h"
#include "server/zone/peer_link.h"
#include "server/zone/remote_transfer.h"

namespace {

// The most that one RemoteReplica::read asks for; it also keeps a large size_t length within int
// before the cast.
constexpr int READ_PIECE = 4 * 1024 * 1024;

// A request's DataObjInp for another server, some keywords left out so
// that they can be set anew.
class ForwardedInp {
public:
    // Copies the keywords one by one so that this object has a list of its own. Assigning the
    // whole struct would share the request's list, which the destructor would then clear under its
    // owner.
    ForwardedInp(const DataObjInp& from, std::initializer_list<const char*> dropped) {
        std::memcpy(inp.objPath, from.objPath, sizeof inp.objPath);
        inp.createMode = from.createMode;
        inp.openFlags = from.openFlags;
        inp.offset = from.offset;
        inp.dataSize = from.dataSize;
        inp.numThreads = from.numThreads;
        inp.oprType = from.oprType;
        for (int i = 0; i < from.condInput.ssLen; ++i) {
            const char* key = from.condInput.keyWord[i];
            bool drop = false;
            for (const char* d : dropped) drop = drop || std::strcmp(key, d) == 0;
            if (!drop) addKeyVal(&inp.condInput, key, from.condInput.svalue[i]);
        }
    }
    ForwardedInp(const std::string& path, int oprType) {
        setSlot(inp.objPath, path);
        inp.oprType = oprType;
    }
    ~ForwardedInp() { clearKeyVal(&inp.condInput); }
    ForwardedInp(const ForwardedInp&) = delete;
    ForwardedInp& operator=(const ForwardedInp&) = delete;

    void set(const char* keyword, const std::string& value) { addKeyVal(&inp.condInput, keyword, value.c_str()); }
    // The resource (and the group it was chosen from) the other server must use.
    void setStorage(const StorageChoice& storage) {
        set(DEST_RESC_NAME_KW, storage.resource.name);
        // An empty group sends no keyword at all. The callers that copy a client's request drop
        // its old group first, so none is left over to contradict the chosen resource.
        if (!storage.group.empty()) set(ZONE_RESC_GROUP_KW, storage.group);
    }

    // Zeroed at the start, so the path constructor leaves offset, sizes and flags at 0 and the
    // keyword list empty.
    DataObjInp inp{};
};

// The link to host for a forwarded request (the session's shared one, or a
// new one of its own for a transfer), or the refusal with its message in
// reply. A request that another server forwarded is served where it arrives
// or not at all, so no request travels in a circle.
int linkFor(Session& session, const std::string& host, ClientConn*& conn, ApiReply& reply, bool ownLink = false) {
    if (session.identity().zoneServer) {
        reply.addError("the resource's host " + host + " is not this server's host " + session.config().host);
        return SYS_RESC_IS_DOWN;
    }
    std::string error;
    // A link of its own belongs to the caller, who wraps it in a RemoteTransfer that closes it.
    // The shared link stays with PeerLinks and may only be dropped there.
    int status =
        ownLink ? openPeerLink(session, host, conn, error) : peerLinksOf(session).linkTo(session, host, conn, error);
    if (status < 0) reply.addError(error);
    return status;
}

// A status of a broken link reads as the host being down.
int downIfBroken(const std::string& host, int status, ApiReply& reply) {
    // A refusal by the other server keeps its own status, so the client sees the real reason.
    if (!linkBroke(status)) return status;
    reply.addError("the connection to the resource's host " + host + " broke");
    return SYS_RESC_IS_DOWN;
}

// After an exchange on the session's shared link: the other server's
// messages join the reply, and a broken link is dropped.
int settle(Session& session, const std::string& host, ClientConn* conn, int status, ApiReply& reply) {
    // The messages are taken before the drop, because drop closes the link that conn points to.
    relayErrors(conn, reply);
    if (linkBroke(status)) {
        writeLog(LOG_NOTICE, "the link to the server of host %s broke, status = %d", host.c_str(), status);
        peerLinksOf(session).drop(host);
    }
    return downIfBroken(host, status, reply);
}

// The same for an exchange on a transfer's own link.
int settleTransfer(const RemoteTransfer& transfer, int status, ApiReply& reply) {
    // Reads the link's messages, so the transfer's thread must not be in an exchange at this
    // point. Nothing is dropped here: the link closes with the transfer.
    relayErrors(transfer.conn, reply);
    return downIfBroken(transfer.host, status, reply);
}

// A block of a put that the other server did not take, with its messages.
int settleWriteFailure(const RemoteTransfer& transfer, int status, ApiReply& reply) {
    // Uses the messages saved when the block failed. In relayComplete the completion has been
    // exchanged on the link since, so the link's last reply no longer tells why the block failed.
    for (const std::string& message : transfer.failureMessages()) reply.addError(message);
    return downIfBroken(transfer.host, status, reply);
}

// Gives a transfer opened on another server (over its own link, which the
// descriptor takes) a local descriptor and points the reply at it.
int keepRemoteTransfer(Session& session, std::shared_ptr<RemoteTransfer> transfer, bool isPut, PortalOprOut& out) {
    // Saves the other server's descriptor before it is overwritten below. If that server answered
    // 5 and the local table gives 3, the client is told 3 and the relays send 5. It must also be
    // set before the read-ahead thread starts, which uses it.
    transfer->inx = out.l1descInx;
    // Reading ahead is only for a get moved in blocks. With transfer threads the client's stream
    // goes to the other host's portal instead.
    if (!isPut && out.numThreads == 0) transfer->startReadAhead();
    auto object = std::make_unique<OpenObject>();
    object->isPut = isPut;
    object->remote = std::move(transfer);
    int inx = descriptorsOf(session).add(
        std::move(object));  // dropped on failure: its link closes, the other server abandons it
    if (inx < 0) return inx;
    out.status = inx;
    out.l1descInx = inx;
    return inx;
}

// Moves the other server's record into one made by newRecord, so the reply has a record even when
// the exchange broke and none arrived.
PortalOprOut* takeReply(PortalOprOut* remote) {
    auto* out = newRecord<PortalOprOut>();
    if (remote != nullptr) *out = *remote;
    std::free(remote);
    return out;
}

// Reads a replica from another host's server: the bytes of a small one come
// with the reply; a larger one is a transfer on a link of its own, read
// ahead, and closed with its completion.
class RemoteReplica : public ByteSource {
public:
    // Takes over the buffer, which the destructor frees.
    explicit RemoteReplica(BytesBuf bytes) : bytes_(bytes) {}
    explicit RemoteReplica(std::unique_ptr<RemoteTransfer> transfer) : transfer_(std::move(transfer)) {}
    // The completion needs the open link, so it is sent before transfer_ is destroyed. After an
    // earlier finish, or for inline bytes, the call does nothing.
    ~RemoteReplica() override {
        finish(SYS_COPY_LEN_ERR);  // the other server abandons a read not finished
        std::free(bytes_.buf);
    }

    long read(char* buf, size_t len) override {
        if (!transfer_) {
            // pos_ never passes buflen, so this subtraction cannot wrap. With 10 bytes held, reads
            // of 6 return 6, then 4, then 0 for the end.
            size_t left = static_cast<size_t>(bytes_.buflen) - pos_;
            size_t n = left < len ? left : len;
            if (n > 0) std::memcpy(buf, static_cast<char*>(bytes_.buf) + pos_, n);
            pos_ += n;
            return static_cast<long>(n);
        }
        BytesBuf block{0, nullptr};
        // May return fewer bytes than asked for, so the caller reads on until 0. The block is a
        // separate buffer and is freed here after the copy.
        int n = transfer_->read(static_cast<int>(len < READ_PIECE ? len : READ_PIECE), block);
        if (n > 0) std::memcpy(buf, block.buf, static_cast<size_t>(n));
        std::free(block.buf);
        return linkBroke(n) ? SYS_RESC_IS_DOWN : n;
    }

    // Completes the read on the other server once; later calls just hand back their status. The
    // caller's own failure is returned first, then a failed completion, otherwise the status
    // passed in: finish(0) with a completion of -5 gives -5.
    int finish(int status) override {
        if (!transfer_ || finished_) return status;
        finished_ = true;
        // The read-ahead thread uses the same link, so it must have ended before the completion is
        // sent there.
        transfer_->stopWorker();
        int done = apiOprComplete(transfer_->conn, status < 0 ? status : transfer_->inx);
        return status < 0 ? status : (done < 0 ? done : status);
    }

private:
    BytesBuf bytes_{0, nullptr};
    size_t pos_ = 0;
    std::unique_ptr<RemoteTransfer> transfer_;
    bool finished_ = false;
};

// The receiving side of removeRemoteVaultFile. It removes a file only for another zone server,
// only on a resource this host holds, and not while a data object row names the path.
int unlinkVaultFile(Session& session, const ApiRequest& request, ApiReply& reply) {
    if (!session.identity().zoneServer) return CAT_INSUFFICIENT_PRIVILEGE_LEVEL;
    auto* in = static_cast<KeyValPair*>(request.inRecord);
    const std::string resc = keywordValue(*in, RESC_NAME_KW), path = keywordValue(*in, FILE_PATH_KW);
    Db& db = session.catalogue().db();
    auto resource = findResource(db, resc);
    if (!resource || !holdsResource(session.config(), *resource)) {
        reply.addError("resource " + resc + " is not on this host");
        return SYS_RESC_DOES_NOT_EXIST;
    }
    // Counted here just before the removal, so a path that has been registered again by then is
    // refused, whatever the sender knew.
    auto named = db.prepare("SELECT COUNT(*) FROM data_objects WHERE resc_name = ? AND data_path = ?");
    named.bindAll(resc, path);
    if (named.step() && named.int64(0) > 0) {
        reply.addError("a data object still names " + path);
        return SYS_NO_PATH_PERMISSION;
    }
    Vault vault = vaultOf(*resource);
    std::string rel;
    int status = vault.relativeOf(path, rel);
    return status < 0 ? status : vault.removeFile(rel);
}

}  // namespace

// A put whose data came with the request is finished in one exchange on the shared link. Otherwise
// the put is only opened here, and its blocks follow through relayWrite.
int forwardPut(Session& session, const ApiRequest& request, const DataObjInp& inp, const StorageChoice& storage,
               ApiReply& reply) {
    const std::string& host = storage.resource.location;
    const bool included = getValByKey(&inp.condInput, DATA_INCLUDED_KW) != nullptr;
    ClientConn* conn = nullptr;
    int status = linkFor(session, host, conn, reply, !included);
    if (status < 0) return status;
    // Takes the new link at once, so each return below closes it unless a descriptor has taken the
    // transfer.
    std::shared_ptr<RemoteTransfer> transfer = included ? nullptr : std::make_shared<RemoteTransfer>(host, conn);
    // The client's resource and group are replaced by the storage already chosen here, so the
    // other server does not choose differently.
    ForwardedInp fwd(inp, {DEST_RESC_NAME_KW, ZONE_RESC_GROUP_KW});
    fwd.inp.oprType = PUT_OPR;
    fwd.setStorage(storage);
    const BytesBuf* bytes = included && request.inBytes.buf ? &request.inBytes : nullptr;
    void* remote = nullptr;
    status = procApiRequest(conn, DATA_OBJ_PUT_AN, &fwd.inp, bytes, &remote, nullptr);
    status = transfer ? settleTransfer(*transfer, status, reply) : settle(session, host, conn, status, reply);
    PortalOprOut* out = takeReply(static_cast<PortalOprOut*>(remote));
    // The reply gets the record now, also on failure; keepRemoteTransfer later changes the
    // descriptor in this same record.
    reply.setPlainOutput(out);
    if (status < 0 || included) return status;
    return keepRemoteTransfer(session, std::move(transfer), true, *out);
}

int forwardGet(Session& session, const DataObjInp& inp, const ReadSource& src, ApiReply& reply) {
    // A file too large for one reply moves as a transfer, on a link of its own.
    const bool ownLink = src.size > INLINE_GET_LIMIT;
    ClientConn* conn = nullptr;
    int status = linkFor(session, src.remoteHost, conn, reply, ownLink);
    if (status < 0) return status;
    std::shared_ptr<RemoteTransfer> transfer =
        ownLink ? std::make_shared<RemoteTransfer>(src.remoteHost, conn) : nullptr;
    // The replica was chosen here, so its number and resolved path replace what the client asked
    // for; the client's resource keyword could otherwise contradict them.
    ForwardedInp fwd(inp, {REPL_NUM_KW, RESC_NAME_KW});
    setSlot(fwd.inp.objPath, src.resolvedPath);
    fwd.inp.oprType = GET_OPR;
    fwd.set(REPL_NUM_KW, std::to_string(src.replNum));
    void* remote = nullptr;
    BytesBuf bytes{0, nullptr};
    status = procApiRequest(conn, DATA_OBJ_GET_AN, &fwd.inp, nullptr, &remote, &bytes);
    status = transfer ? settleTransfer(*transfer, status, reply) : settle(session, src.remoteHost, conn, status, reply);
    PortalOprOut* out = takeReply(static_cast<PortalOprOut*>(remote));
    reply.setPlainOutput(out);
    // 0 means the bytes came with the reply, a negative status is a failure, and a positive one
    // means a descriptor is open on the other server.
    if (status <= 0) {
        if (status == 0 && bytes.buflen > 0) {
            // The reply takes the buffer, so it is not freed here; in the other cases it is.
            reply.outBytes = bytes;
        } else {
            std::free(bytes.buf);
        }
        return status;
    }
    std::free(bytes.buf);
    if (!transfer) {  // the file grew past one reply meanwhile: its own link after all
        // The negative value tells the other server to give up the descriptor it just opened. The
        // shared link stays open, so closing the link would not do that here.
        apiOprComplete(conn, SYS_COPY_LEN_ERR);
        reply.addError("the file changed while it was being opened");
        return SYS_COPY_LEN_ERR;
    }
    return keepRemoteTransfer(session, std::move(transfer), false, *out);
}

int relayWrite(Session&, const OpenObject& object, const ApiRequest& request, ApiReply& reply) {
    RemoteTransfer& transfer = *object.remote;
    // A copy, because the client's record holds the local descriptor and the other server knows
    // only its own.
    OpenedDataObjInp in = *static_cast<const OpenedDataObjInp*>(request.inRecord);
    in.l1descInx = transfer.inx;
    // A length means the block is queued, not yet stored. A failure in sending it shows up at a
    // later block or at the completion.
    const int status = transfer.write(in, request.inBytes);
    return status < 0 ? settleWriteFailure(transfer, status, reply) : status;
}

int relayRead(Session&, const OpenObject& object, int len, ApiReply& reply) {
    BytesBuf bytes{0, nullptr};
    const int status = object.remote->read(len, bytes);
    if (status > 0) reply.outBytes = bytes;
    // A failed read ends the read-ahead thread, so the link's messages are
    // this thread's to read.
    return status < 0 ? settleTransfer(*object.remote, status, reply) : status;
}

// Waits for the queued blocks first, which also ends the thread and frees the link for the
// completion. For a get no block is queued, so this just stops the reading ahead.
int relayComplete(Session&, const OpenObject& object, int value, ApiReply& reply) {
    RemoteTransfer& transfer = *object.remote;
    const int failed = transfer.finishWrites();
    // The client's failure goes first, then a failed block, and only then the descriptor that
    // means success. With value 3, no failed block and inx 5 it sends 5; with value -7 it sends
    // -7.
    const int status = apiOprComplete(transfer.conn, value < 0 ? value : failed < 0 ? failed : transfer.inx);
    if (value < 0) return 0;
    return failed < 0 ? settleWriteFailure(transfer, failed, reply) : settleTransfer(transfer, status, reply);
}

int forwardReplica(Session& session, const std::string& path, int sourceReplNum, const StorageChoice& target,
                   std::int64_t& moved, ApiReply& reply) {
    const std::string& host = target.resource.location;
    ClientConn* conn = nullptr;
    int status = linkFor(session, host, conn, reply);
    if (status < 0) return status;
    // Built from the path alone, so the keywords of the client's request do not go along.
    ForwardedInp fwd(path, REPLICATE_OPR);
    fwd.set(REPL_NUM_KW, std::to_string(sourceReplNum));
    fwd.setStorage(target);
    void* stat = nullptr;
    status = procApiRequest(conn, DATA_OBJ_REPL_AN, &fwd.inp, nullptr, &stat, nullptr);
    status = settle(session, host, conn, status, reply);
    // moved grows only on success, so a caller can sum several replicas and a failed one adds
    // nothing.
    if (stat != nullptr && status >= 0) moved += static_cast<TransStat*>(stat)->bytesWritten;
    std::free(stat);
    return status;
}

int forwardCopy(Session& session, const DataObjCopyInp& inp, const StorageChoice& storage, std::int64_t& moved,
                ApiReply& reply) {
    const std::string& host = storage.resource.location;
    ClientConn* conn = nullptr;
    int status = linkFor(session, host, conn, reply);
    if (status < 0) return status;
    // The source keeps all its keywords; only the destination is pointed at the chosen storage.
    ForwardedInp src(inp.src, {});
    ForwardedInp dest(inp.dest, {DEST_RESC_NAME_KW, ZONE_RESC_GROUP_KW});
    dest.setStorage(storage);
    DataObjCopyInp copy{src.inp, dest.inp};  // the keywords stay src's and dest's
    void* stat = nullptr;
    status = procApiRequest(conn, DATA_OBJ_COPY_AN, &copy, nullptr, &stat, nullptr);
    status = settle(session, host, conn, status, reply);
    if (stat != nullptr && status >= 0) moved += static_cast<TransStat*>(stat)->bytesWritten;
    std::free(stat);
    return status;
}

// Does not go through linkFor, so a session opened by another server can still read a replica from
// a further host here, where the forward functions refuse.
int openRemoteReplica(Session& session, const std::string& host, const std::string& path, int replNum,
                      std::int64_t size, std::unique_ptr<ByteSource>& source, std::string& error) {
    const bool ownLink = size > INLINE_GET_LIMIT;
    ClientConn* conn = nullptr;
    int status =
        ownLink ? openPeerLink(session, host, conn, error) : peerLinksOf(session).linkTo(session, host, conn, error);
    if (status < 0) return status;
    std::unique_ptr<RemoteTransfer> transfer = ownLink ? std::make_unique<RemoteTransfer>(host, conn) : nullptr;
    ForwardedInp fwd(path, GET_OPR);
    fwd.set(REPL_NUM_KW, std::to_string(replNum));
    // The bytes must come as blocks over this link, since RemoteReplica reads them through the
    // transfer.
    fwd.set(BLOCK_ROAD_KW, "");
    void* remote = nullptr;
    BytesBuf bytes{0, nullptr};
    status = procApiRequest(conn, DATA_OBJ_GET_AN, &fwd.inp, nullptr, &remote, &bytes);
    // The record is not needed: a positive status is itself the other server's descriptor.
    std::free(remote);
    if (status > 0 && !transfer) {  // the file grew past one reply meanwhile
        apiOprComplete(conn, SYS_COPY_LEN_ERR);
        status = SYS_COPY_LEN_ERR;
    }
    if (status < 0) {
        std::free(bytes.buf);
        if (linkBroke(status)) {
            // Only the shared link needs dropping; a transfer closes its own when it goes out of
            // scope.
            if (!transfer) peerLinksOf(session).drop(host);
            status = SYS_RESC_IS_DOWN;
        }
        error = "replica " + std::to_string(replNum) + " of " + path + " cannot be read from host " + host;
        return status;
    }
    if (status == 0) {
        source = std::make_unique<RemoteReplica>(bytes);
        return 0;
    }
    std::free(bytes.buf);
    // Set before the thread starts, which reads with this descriptor.
    transfer->inx = status;
    transfer->startReadAhead();
    source = std::make_unique<RemoteReplica>(std::move(transfer));
    return 0;
}

// Best effort: a failure is logged and not returned, so the caller's work goes on although the
// file may remain.
void removeRemoteVaultFile(Session& session, const ResourceRow& resource, const std::string& physicalPath) {
    ClientConn* conn = nullptr;
    std::string error;
    int status = peerLinksOf(session).linkTo(session, resource.location, conn, error);
    if (status == 0) {
        KeyValPair in{};
        addKeyVal(&in, RESC_NAME_KW, resource.name.c_str());
        addKeyVal(&in, FILE_PATH_KW, physicalPath.c_str());
        status = procApiRequest(conn, SERVER_VAULT_UNLINK_AN, &in, nullptr, nullptr, nullptr);
        clearKeyVal(&in);
        if (linkBroke(status)) peerLinksOf(session).drop(resource.location);
    }
    // Covers both a missing link and a refusal; error has text only when no link could be had.
    if (status < 0)
        writeLog(LOG_NOTICE, "the vault file %s of resource %s stays until its host's server starts again: %d %s",
                 physicalPath.c_str(), resource.name.c_str(), status, error.c_str());
}

void registerZoneFileHandlers(Dispatcher& dispatcher) { dispatcher.add(SERVER_VAULT_UNLINK_AN, unlinkVaultFile); }
