/*
 * Decides where the bytes of a data object are read from and written to, and keeps the catalogue
 * rows in step with the vault files. A read goes from the path through special places and replica
 * choice to an open descriptor or the name of another host. A write first puts its bytes into a
 * new vault file and then registers them: the target is checked again and the rows change in one
 * transaction. Superseded files are handed back to the caller only after the commit, so a failure
 * has only new files to delete.
 */
#include "server/data_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/records.h"
#include "server/access.h"
#include "server/byte_source.h"
#include "server/catalogue.h"
#include "server/config.h"
#include "server/identity.h"
#include "server/logical_path.h"
#include "server/namespace_ops.h"
#include "server/new_name_facts.h"
#include "server/session.h"
#include "server/spec_coll.h"
#include "server/zone_keywords.h"

namespace {

constexpr size_t COPY_PIECE = 4 * 1024 * 1024;
constexpr int OPEN_ATTEMPTS = 3;

// registerRows writes 1 for a replica with current content and 0 for a stale one; any positive
// value counts as good here.
bool isGood(const ReplicaRow& r) { return r.replStatus > 0; }

}  // namespace

// A plain resource wins over a group of the same name, and exclude is not applied to it. With
// group members a and b and exclude {a}, b is taken and the group name is stored beside it.
int chooseStorage(Db& db, const ServerConfig& config, const std::string& name, StorageChoice& out,
                  const std::vector<std::string>& exclude) {
    std::string wanted = name.empty() ? config.defaultResource : name;
    if (auto resource = findResource(db, wanted)) {
        out = {*resource, ""};
        return 0;
    }
    if (!resourceGroupExists(db, wanted)) return SYS_RESC_DOES_NOT_EXIST;
    for (const auto& member : resourceGroupMembers(db, wanted)) {
        if (std::find(exclude.begin(), exclude.end(), member) != exclude.end()) continue;
        // A member name without a resource row is passed over, so one dangling member does not
        // make the whole group unusable.
        if (auto resource = findResource(db, member)) {
            out = {*resource, wanted};
            return 0;
        }
    }
    // Without exclusions nothing in the group could be resolved; with them the caller is told that
    // its copies already cover the group.
    return exclude.empty() ? SYS_RESC_DOES_NOT_EXIST : SYS_COPY_ALREADY_IN_RESC;
}

// Tries the sources of a name in turn and stops at the first that resolves. An explicit
// destination is binding: if it cannot be resolved its error is returned, and no default is tried.
int storageForContent(Session& session, const KeyValPair& options, const std::vector<ReplicaRow>& replicas,
                      StorageChoice& storage) {
    Db& db = session.catalogue().db();
    std::string wanted = keywordValue(options, DEST_RESC_NAME_KW);
    if (wanted.empty() && !replicas.empty()) {
        std::string replNum = keywordValue(options, REPL_NUM_KW);
        // The first row is the fallback when no replica is good or the requested number does not
        // exist; this function does not report an unknown replNum, registerRows does.
        const ReplicaRow* chosen = &replicas.front();
        for (const auto& r : replicas) {
            // Without a replNum the first good replica matches, otherwise only the one with that
            // number. The number is compared as text, so "01" does not match replica 1.
            if (replNum.empty() ? r.replStatus > 0 : std::to_string(r.replNum) == replNum) {
                chosen = &r;
                break;
            }
        }
        // If the chosen replica's resource is gone, control falls through to the defaults, because
        // wanted is empty on this path.
        if (auto resource = findResource(db, chosen->rescName)) {
            storage = {*resource, chosen->rescGroup};
            return 0;
        }
    }
    if (!wanted.empty()) {
        int status = chooseStorage(db, session.config(), wanted, storage);
        std::string group = keywordValue(options, ZONE_RESC_GROUP_KW);
        // The group label is taken from the request only when the peer is a zone server; for other
        // clients it stays what chooseStorage found.
        if (status == 0 && session.identity().zoneServer && !group.empty()) storage.group = group;
        return status;
    }
    // A stale remembered default of the client falls back to the server's.
    std::string preferred = keywordValue(options, DEF_RESC_NAME_KW);
    if (!preferred.empty() && chooseStorage(db, session.config(), preferred, storage) == 0) return 0;
    return chooseStorage(db, session.config(), "", storage);
}

Vault vaultOf(const ResourceRow& resource) { return Vault(resource.vaultPath); }

// An exact text comparison: the location in the resource row has to be spelled just like the
// configured host, or the resource counts as remote.
bool holdsResource(const ServerConfig& config, const ResourceRow& resource) { return resource.location == config.host; }

// The catalogue stores the full physical path, which relativeOf turns into a path inside the
// resource's vault before anything is opened. On success the caller owns fd and has to close it.
int openReplicaFile(Db& db, const ReplicaRow& replica, int& fd) {
    auto resource = findResource(db, replica.rescName);
    if (!resource) return SYS_RESC_DOES_NOT_EXIST;
    Vault vault = vaultOf(*resource);
    std::string rel;
    int status = vault.relativeOf(replica.physicalPath, rel);
    if (status < 0) return status;
    return vault.openForRead(rel, fd);
}

std::optional<ReplicaRow> chooseReplica(const std::vector<ReplicaRow>& replicas, const KeyValPair& options) {
    const char* replNum = getValByKey(&options, REPL_NUM_KW);
    const char* resc = getValByKey(&options, RESC_NAME_KW);
    // A replica number outranks a resource name, and the name may also be a group. With neither
    // given, or both empty, every replica matches.
    auto wanted = [&](const ReplicaRow& r) {
        if (replNum && *replNum) return std::to_string(r.replNum) == replNum;
        if (resc && *resc) return r.rescName == resc || r.rescGroup == resc;
        return true;
    };
    // Looks at all replicas, not just the matching ones. With replica 0 good and replica 1 stale,
    // asking for number 1 yields nothing rather than old bytes.
    bool anyGood = std::any_of(replicas.begin(), replicas.end(), isGood);
    for (const auto& r : replicas)
        if (wanted(r) && isGood(r)) return r;
    // A stale replica only when no good one exists at all.
    for (const auto& r : replicas)
        if (wanted(r) && !anyGood) return r;
    return std::nullopt;
}

// Ends in one of two ways on success: an open descriptor in src.fd that the caller must close, or
// a remoteHost with fd still -1. Callers have to look at remoteHost before they use fd.
int openReadSource(Session& session, const std::string& path, const KeyValPair& options, ReadSource& src,
                   std::string& error) {
    Db& db = session.catalogue().db();
    std::string resolved = path;
    int status = 0;
    auto place = findSeenSpecialPlace(db, session.config(), session.identity(), path);
    if (place && place->collClass() == LINKED_COLL) {
        status = resolveLinks(db, path, resolved);
        if (status < 0) return status;
        // The link's target may itself lie in a mounted collection, so the place is looked up
        // again for the resolved path.
        place = findSpecialPlace(db, resolved);
    }
    if (place && place->collClass() == MOUNTED_COLL) {
        long long size = 0;
        status = openMountedFile(session, *place, src.fd, size);
        src.size = size;
        return status;
    }
    // A concurrent overwrite may replace the file between the catalogue
    // read and the open: read the catalogue again then.
    std::optional<ReplicaRow> chosen;
    // Only a file that has vanished (ENOENT) leads to another round; success or any other error
    // leaves the loop. After three misses the last status is reported below.
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; attempt++) {
        auto replicas = findReplicas(db, resolved);
        // All rows belong to one object, so the first row's dataId is enough for the permission
        // check. An unreadable object gets the same status and message as a missing one, which
        // keeps its existence hidden.
        if (replicas.empty() || !canRead(db, session.identity(), replicas.front().dataId)) {
            error = "no data object " + path;
            // The collection lookup runs only when no replica exists. The caller learns that the
            // path is a collection only if it may see that collection.
            auto coll = replicas.empty() ? findCollection(db, resolved) : std::nullopt;
            const bool seen = coll && canSeeCollection(db, session.config(), session.identity(), coll->id, resolved);
            return seen ? SYS_PATH_IS_NOT_A_FILE : USER_FILE_DOES_NOT_EXIST;
        }
        chosen = chooseReplica(replicas, options);
        if (!chosen) {
            error = "no such replica of " + path;
            return SYS_COPY_NOT_EXIST_IN_RESC;
        }
        auto resource = findResource(db, chosen->rescName);
        // A missing resource row is not treated as remote: it goes on to openReplicaFile, which
        // reports SYS_RESC_DOES_NOT_EXIST.
        if (resource && !holdsResource(session.config(), *resource)) {
            src.remoteHost = resource->location;
            src.resolvedPath = resolved;
            src.replNum = chosen->replNum;
            src.size = chosen->size;
            src.checksum = chosen->checksum;
            return 0;
        }
        status = openReplicaFile(db, *chosen, src.fd);
        // Open errors carry errno subtracted from the base code, so this value stands for exactly
        // one cause, the file not being there.
        if (status != UNIX_FILE_OPEN_ERR - ENOENT) break;
    }
    if (status < 0) {
        error = "the vault file of " + path + " cannot be read";
        return status;
    }
    struct stat st;
    ::fstat(src.fd, &st);
    src.size = st.st_size;
    // The size comes from the open file, not from the row. If the row says 100 bytes and the file
    // has 80, src.size is 80 and the checksum stays empty, because the recorded one belongs to
    // other bytes.
    if (st.st_size == chosen->size) src.checksum = chosen->checksum;
    return 0;
}

namespace {

// checkPutTarget, also giving the id of the parent collection when the put may go on.
int checkNewObjectName(Session& session, const std::string& path, bool force, std::vector<ReplicaRow>& replicas,
                       std::int64_t& parentId, std::string& error) {
    Db& db = session.catalogue().db();
    const ServerConfig& config = session.config();
    const Identity& who = session.identity();
    // Everything about the name is read in one call: parent, collection of that name and replicas.
    // Called under a write transaction, it describes the state the rows will be written against.
    NewNameFacts facts = readNewNameFacts(db, who, path);
    auto& parent = facts.parent;
    const bool mayWriteParent = parent && parent->access >= AccessLevel::Write;
    // A parent the user may neither see nor write answers as a missing one.
    if (parent && !mayWriteParent && !isHomeCollection(config, parent->name) && parent->access < AccessLevel::Read)
        parent.reset();
    // A parent with a non-empty type is a special collection. Without a parent row the path may
    // still lie inside a special place the user can see, which gets the same refusal.
    if (!parent || !parent->type.empty()) {
        if (parent || findSeenSpecialPlace(db, config, who, path)) {
            error = "uploads into a special collection are not supported: " + path;
            return SYS_NOT_SUPPORTED;
        }
        error = "no collection " + parentPath(path);
        return CAT_UNKNOWN_COLLECTION;
    }
    // A collection the user may neither see nor write beside answers below
    // as a missing name does.
    if (path == "/" || (facts.collectionId &&
                        (mayWriteParent || canSeeCollection(db, config, who, *facts.collectionId, path)))) {
        error = path + " is a collection";
        return CAT_NAME_EXISTS_AS_COLLECTION;
    }
    replicas = std::move(facts.replicas);
    // So does an object the user may neither read nor write beside.
    if (!replicas.empty() && !mayWriteParent && !canRead(db, who, replicas.front().dataId)) replicas.clear();
    if (replicas.empty() && !mayWriteParent) {
        error = "no write permission on " + parent->name;
        return CAT_NO_ACCESS_PERMISSION;
    }
    // Write permission on the parent is not enough to overwrite: the object itself must be
    // writable. The reverse holds too, so a writable object can be replaced without write
    // permission on its collection.
    if (!replicas.empty() && !canWrite(db, who, replicas.front().dataId)) {
        error = "no write permission on " + path;
        return CAT_NO_ACCESS_PERMISSION;
    }
    if (!replicas.empty() && !force) {
        error = path + " exists; overwriting needs forceFlag";
        return OVERWITE_WITHOUT_FORCE_FLAG;
    }
    parentId = parent->id;
    return refuseRemoved(parent->underRemoval, error);
}

}  // namespace

// Meant for the time before the bytes arrive. The parent id is dropped because registerRows reads
// it afresh under its transaction.
int checkPutTarget(Session& session, const std::string& path, bool force, std::vector<ReplicaRow>& replicas,
                   std::string& error) {
    std::int64_t parentId = 0;
    return checkNewObjectName(session, path, force, replicas, parentId, error);
}

int refuseRemoved(const std::string& removed, std::string& error) {
    if (removed.empty()) return 0;
    error = removed + " is being removed: nothing can be added to it";
    return CAT_NO_ACCESS_PERMISSION;
}

namespace {

// Needs at least one replica, since the last fallback takes the first row. An explicit number
// matches or yields null; otherwise the replica on the target resource is preferred, then the
// first good one. With replicas on A and B and new content on C, the first good replica is picked
// and registerRows moves it to C. The pointer refers into the vector, which must not grow while it
// is in use.
ReplicaRow* replicaToReplace(std::vector<ReplicaRow>& replicas, const NewContent& c) {
    for (auto& r : replicas)
        if (!c.replNum.empty() ? std::to_string(r.replNum) == c.replNum : r.rescName == c.storage.resource.name)
            return &r;
    if (!c.replNum.empty()) return nullptr;
    for (auto& r : replicas)
        if (isGood(r)) return &r;
    return &replicas.front();
}

// A fresh copy of new content for another replica of the object.
struct ReplicaRefresh {
    int replNum = 0;
    StorageChoice storage;
    std::string rel;
    bool used = false;  // given to its replica in the catalogue
    std::string fullPath() const { return vaultOf(storage.resource).fullPath(rel); }
};

ReplicaRefresh* refreshOf(std::vector<ReplicaRefresh>& refreshes, const ReplicaRow& r) {
    for (auto& f : refreshes)
        if (f.replNum == r.replNum) return &f;
    return nullptr;
}

// Removes the copies the catalogue did not take (all of them after a failure).
void removeUnusedRefreshes(const std::vector<ReplicaRefresh>& refreshes) {
    for (const auto& f : refreshes)
        if (!f.used) vaultOf(f.storage.resource).removeFile(f.rel);
}

// Copies the committed new file to the resource of every replica but the
// one it replaces. A replica whose resource is gone is left to go stale.
int copyToOtherReplicas(Session& session, const NewContent& c, std::vector<ReplicaRefresh>& out) {
    Db& db = session.catalogue().db();
    // Read outside the write transaction, so the set may change before registerRows runs. Copies
    // whose replica has gone or has become the target stay unused and are deleted afterwards.
    auto replicas = findReplicas(db, c.path);
    if (replicas.empty()) return 0;
    const ReplicaRow* target = replicaToReplace(replicas, c);
    Vault vault = vaultOf(c.storage.resource);
    for (const auto& r : replicas) {
        // A null target means the requested number does not exist here; the copies are then made
        // for all, and registerContent deletes them when registerRows refuses.
        if (target && r.replNum == target->replNum) continue;
        auto resource = findResource(db, r.rescName);
        // A replica on another host is skipped as well, because only vaults of this server are
        // written; registerRows marks it stale.
        if (!resource || !holdsResource(session.config(), *resource)) continue;
        // The new file is opened again for each replica, because copying reads the descriptor to
        // its end.
        int fd = -1;
        int status = vault.openForRead(c.vaultRel, fd);
        if (status < 0) return status;
        ReplicaRefresh refresh;
        refresh.replNum = r.replNum;
        refresh.storage = {*resource, r.rescGroup};
        std::int64_t size = 0;
        std::string checksum;
        FileSource source(fd);
        status = copyIntoVault(source, refresh.storage, c.path, refresh.rel, size, checksum);
        ::close(fd);
        if (status < 0) return status;
        // Added only once the copy is complete, so every entry in out names a committed file that
        // registerContent can keep or remove.
        out.push_back(refresh);
    }
    return 0;
}

// Type and mode change only when the new content brings them; an empty type or a mode of 0 keeps
// what the row had. Resource and group are left to the caller.
void giveContent(ReplicaRow& r, const NewContent& c, const std::string& physical, std::int64_t now) {
    r.size = c.size;
    r.checksum = c.checksum;
    r.physicalPath = physical;
    r.replStatus = 1;
    r.modifyTime = now;
    if (!c.dataType.empty()) r.dataType = c.dataType;
    if (c.createMode > 0) r.dataMode = dataModeText(c.createMode);
}

// Must run inside a write transaction, which the callers open and commit. A new object gets one
// row with number 0; for an existing one the target row takes the new file, refreshed replicas
// take their own copies and the remaining ones become stale.
int registerRows(Session& session, const NewContent& c, std::vector<ReplicaRefresh>& refreshes,
                 std::vector<ReplicaRow>& replaced, std::string& error) {
    Db& db = session.catalogue().db();
    const Identity& who = session.identity();
    std::vector<ReplicaRow> replicas;
    // The request checked the target before its bytes came, outside any
    // transaction; meanwhile another session may have made the name a
    // collection, taken the parent away or begun removing it. Checked again
    // under the write transaction, the rows written below rest on what holds
    // at commit, and the replicas read here are the ones replaced.
    std::int64_t parentId = 0;
    int status = checkNewObjectName(session, c.path, c.force, replicas, parentId, error);
    if (status < 0) return status;
    const std::int64_t now = catalogueNow();
    const std::string physical = vaultOf(c.storage.resource).fullPath(c.vaultRel);
    if (replicas.empty()) {
        ReplicaRow r;
        r.dataId = newObjectId(db);
        r.collId = parentId;
        r.dataName = leafName(c.path);
        r.replNum = 0;
        r.dataType = c.dataType.empty() ? "generic" : c.dataType;
        r.size = c.size;
        r.rescGroup = c.storage.group;
        r.rescName = c.storage.resource.name;
        r.physicalPath = physical;
        r.owner = who.clientUser;
        r.ownerZone = who.clientZone;
        r.replStatus = 1;
        r.checksum = c.checksum;
        r.createTime = r.modifyTime = now;
        r.dataMode = dataModeText(c.createMode);
        insertReplica(db, r);
        // The id is new, so the creator's access has to be granted here together with the row; the
        // collection id is passed along.
        grantNewObject(db, r.dataId, who.userId, r.collId);
    } else {
        ReplicaRow* target = replicaToReplace(replicas, c);
        if (!target) {
            error = "no replica " + c.replNum + " of " + c.path;
            return SYS_COPY_NOT_EXIST_IN_RESC;
        }
        for (auto& r : replicas) {
            // Compared by address, since target points into this same vector.
            if (&r == target) continue;
            if (ReplicaRefresh* fresh = refreshOf(refreshes, r)) {
                // Set before the commit is certain, which is why registerContent clears the flag
                // again after a failure.
                fresh->used = true;
                // The old row is saved before giveContent overwrites its physicalPath; afterwards
                // the path of the superseded file would be lost.
                replaced.push_back(r);
                giveContent(r, c, fresh->fullPath(), now);
                updateReplica(db, r);
            } else if (r.replStatus != 0) {
                r.replStatus = 0;
                updateReplica(db, r);
            }
        }
        // Saved before the resource and path change, because the old file can lie in a different
        // vault from the new one.
        replaced.push_back(*target);
        target->rescName = c.storage.resource.name;
        target->rescGroup = c.storage.group;
        giveContent(*target, c, physical, now);
        updateReplica(db, *target);
    }
    return 0;
}

// A negative status leaves before commit, so the row changes made up to that point are not
// committed.
int registerInTransaction(Session& session, const NewContent& c, std::vector<ReplicaRefresh>& refreshes,
                          std::vector<ReplicaRow>& replaced, std::string& error) {
    Transaction tx(session.catalogue().db(), {c.path});
    int status = registerRows(session, c, refreshes, replaced, error);
    if (status < 0) return status;
    tx.commit();
    return 0;
}

}  // namespace

// With an empty refresh list every replica but the target goes stale. The vault file is not
// removed on failure here; that is left to the caller.
int registerInOpenTransaction(Session& session, const NewContent& content, std::vector<ReplicaRow>& replaced,
                              std::string& error) {
    std::vector<ReplicaRefresh> noRefreshes;
    return registerRows(session, content, noRefreshes, replaced, error);
}

// Copies are made before the transaction opens, so it is not held during long file transfers. A
// thrown CatalogueError is turned into a status so that the file cleanup below runs for it too.
int registerContent(Session& session, const NewContent& c, std::vector<ReplicaRow>& unused, std::string& error) {
    std::vector<ReplicaRefresh> refreshes;
    std::vector<ReplicaRow> replaced;
    int status = 0;
    try {
        if (c.allReplicas) status = copyToOtherReplicas(session, c, refreshes);
        if (status == 0) status = registerInTransaction(session, c, refreshes, replaced, error);
    } catch (const CatalogueError& e) {
        error = e.what();
        status = e.status;
    }
    Vault vault = vaultOf(c.storage.resource);
    if (status < 0) {
        // registerRows may have marked copies as used before a later step failed. Nothing was
        // committed, so all of them have to be removed.
        for (auto& f : refreshes) f.used = false;
        removeUnusedRefreshes(refreshes);
        vault.removeFile(c.vaultRel);
        return status;
    }
    removeUnusedRefreshes(refreshes);
    // Collects the paths the rows now point to. A replaced row whose old path is among them is
    // held back, since removing its file would delete current content.
    std::vector<std::string> kept{vault.fullPath(c.vaultRel)};
    for (const auto& f : refreshes)
        if (f.used) kept.push_back(f.fullPath());
    for (const auto& old : replaced)
        if (std::find(kept.begin(), kept.end(), old.physicalPath) == kept.end()) unused.push_back(old);
    return 0;
}

// Both keywords are tested, and an absent or empty value passes. The comparison is exact text, so
// the client has to send the same notation and letter case as the server's checksum.
int checkClientChecksum(const KeyValPair& options, const std::string& checksum, std::string& error) {
    for (const char* keyword : {VERIFY_CHKSUM_KW, REG_CHKSUM_KW}) {
        const char* given = getValByKey(&options, keyword);
        if (given && *given && checksum != given) {
            error = std::string("checksum mismatch: the client sent ") + given + ", the stored bytes have " + checksum;
            return USER_CHKSUM_MISMATCH;
        }
    }
    return 0;
}

int vaultPathFor(const std::string& logicalPath, std::string& rel) { return Vault::relativePathFor(logicalPath, rel); }

// finish is called on each way out once reading has begun, and its result is what the caller gets,
// so the source can add its own closing error. The caller has to keep the source alive for the
// whole call.
int copyIntoVault(ByteSource& source, const StorageChoice& storage, const std::string& logicalPath, std::string& rel,
                  std::int64_t& size, std::string& checksum) {
    std::string wanted;
    int status = vaultPathFor(logicalPath, wanted);
    if (status < 0) return status;
    VaultWriter writer;
    status = writer.begin(vaultOf(storage.resource), wanted);
    if (status < 0) return status;
    std::vector<char> buf(COPY_PIECE);
    for (;;) {
        long n = source.read(buf.data(), buf.size());
        if (n < 0) return source.finish(static_cast<int>(n));
        // Zero is the end of the source, not an error. A 10 MiB source read in full pieces gives
        // 4, 4 and 2 MiB and then 0; an empty source goes straight on and commits an empty file.
        if (n == 0) break;
        status = writer.write(buf.data(), static_cast<size_t>(n));
        if (status < 0) return source.finish(status);
    }
    // The source has to finish without error before the commit, otherwise a transfer that fails at
    // its end would leave a committed file.
    status = source.finish(0);
    if (status < 0) return status;
    size = writer.size();
    status = writer.checksum(checksum);
    if (status < 0) return status;
    return writer.commit(rel);
}

// Keeps the permission bits and writes them in decimal, not octal: 0644 becomes "420". Zero or a
// negative mode gives an empty text.
std::string dataModeText(int createMode) { return createMode > 0 ? std::to_string(createMode & 07777) : ""; }

// Makes an absent keyword and an empty one look alike, and avoids building a string from a null
// pointer.
std::string keywordValue(const KeyValPair& options, const char* keyword) {
    const char* value = getValByKey(&options, keyword);
    return value ? value : "";
}

int refuseClientFilePath(const KeyValPair& options, std::string& error) {
    // An empty filePath counts as not given and is accepted.
    if (keywordValue(options, FILE_PATH_KW).empty()) return 0;
    error = "the server chooses physical paths; filePath is not accepted";
    return SYS_NO_PATH_PERMISSION;
}
