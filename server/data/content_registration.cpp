/*
 * Makes a file that already lies in a vault the content of a data object, either as a new object's
 * first replica or in place of an existing one. registerContent first copies the file for the
 * other replicas when asked, then writes the rows in one transaction, and sorts out leftover files
 * once the outcome is known. The refreshes link these steps: a copy is marked used when a row is
 * given its path, and unmarked copies are deleted. Old rows are collected as they are replaced, so
 * that the caller can remove their files after the commit.
 */
#include "server/data/content_registration.h"

#include <unistd.h>

#include <algorithm>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "server/access/access.h"
#include "server/access/identity.h"
#include "server/base/byte_source.h"
#include "server/base/config.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/data/put_checks.h"
#include "server/data/request_options.h"
#include "server/data/storage_choice.h"
#include "server/data/vault_copy.h"
#include "server/request/session.h"
#include "server/vault/vault.h"

namespace {

// Needs at least one replica. A requested number must match as text, or the result is null.
// Without a number the choice is the replica on the target resource, then the first that isGood
// accepts, then simply the first. The pointer leads into the vector, which must not grow while it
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
    // The copying runs before registerInTransaction opens its transaction, so a long copy does not
    // hold up other writers. Finished copies are in out even when a later one fails, which lets
    // the caller remove them.
    Db& db = session.catalogue().db();
    auto replicas = findReplicas(db, c.path);
    if (replicas.empty()) return 0;
    const ReplicaRow* target = replicaToReplace(replicas, c);
    Vault vault = vaultOf(c.storage.resource);
    for (const auto& r : replicas) {
        // With no target, because the requested number does not exist, nothing is skipped here;
        // registerRows then reports the error and the copies are removed.
        if (target && r.replNum == target->replNum) continue;
        auto resource = findResource(db, r.rescName);
        if (!resource || !holdsResource(session.config(), *resource)) continue;
        int fd = -1;
        // Opened anew for every copy, so that each one reads from the start of the file.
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
        out.push_back(refresh);
    }
    return 0;
}

// Data type and mode change only when the new content names them; otherwise the replica keeps its
// own. Resource name and group are not set here, so a caller that moves the replica must set them.
void giveContent(ReplicaRow& r, const NewContent& c, const std::string& physical, std::int64_t now) {
    r.size = c.size;
    r.checksum = c.checksum;
    r.physicalPath = physical;
    r.replStatus = 1;
    r.modifyTime = now;
    if (!c.dataType.empty()) r.dataType = c.dataType;
    if (c.createMode > 0) r.dataMode = dataModeText(c.createMode);
}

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
    // Read once, so that all rows changed by this registration carry the same time.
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
        grantNewObject(db, r.dataId, who.userId, r.collId);
    } else {
        ReplicaRow* target = replicaToReplace(replicas, c);
        if (!target) {
            error = "no replica " + c.replNum + " of " + c.path;
            return SYS_COPY_NOT_EXIST_IN_RESC;
        }
        for (auto& r : replicas) {
            if (&r == target) continue;
            // Copies were prepared from an earlier reading of the replicas. One that has appeared
            // since finds no copy and goes stale below; a copy whose replica has vanished stays
            // unused and is deleted later.
            if (ReplicaRefresh* fresh = refreshOf(refreshes, r)) {
                fresh->used = true;
                // Saved before giveContent overwrites the physical path, since the old path is
                // what tells the caller which file to remove.
                replaced.push_back(r);
                giveContent(r, c, fresh->fullPath(), now);
                updateReplica(db, r);
            } else if (r.replStatus != 0) {
                r.replStatus = 0;
                updateReplica(db, r);
            }
        }
        // Saved first here too, as both the resource and the path of the target are about to
        // change.
        replaced.push_back(*target);
        target->rescName = c.storage.resource.name;
        target->rescGroup = c.storage.group;
        giveContent(*target, c, physical, now);
        updateReplica(db, *target);
    }
    return 0;
}

int registerInTransaction(Session& session, const NewContent& c, std::vector<ReplicaRefresh>& refreshes,
                          std::vector<ReplicaRow>& replaced, std::string& error) {
    Transaction tx(session.catalogue().db(), {c.path});
    int status = registerRows(session, c, refreshes, replaced, error);
    // Leaves before the commit, though some rows may already have been written.
    if (status < 0) return status;
    tx.commit();
    return 0;
}

}  // namespace

// Having no refreshes, every replica but the target goes stale. A CatalogueError passes through to
// the caller, who owns the transaction; registerContent turns it into a status instead.
int registerInOpenTransaction(Session& session, const NewContent& content, std::vector<ReplicaRow>& replaced,
                              std::string& error) {
    std::vector<ReplicaRefresh> noRefreshes;
    return registerRows(session, content, noRefreshes, replaced, error);
}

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
        // Rows may have claimed copies before the transaction failed. Clearing the marks makes the
        // removal below take all of them.
        for (auto& f : refreshes) f.used = false;
        removeUnusedRefreshes(refreshes);
        vault.removeFile(c.vaultRel);
        return status;
    }
    removeUnusedRefreshes(refreshes);
    // A new file can have the same physical path as an old replica's. Such an old row must not be
    // reported as unused, or the caller would delete the content just registered.
    std::vector<std::string> kept{vault.fullPath(c.vaultRel)};
    for (const auto& f : refreshes)
        if (f.used) kept.push_back(f.fullPath());
    for (const auto& old : replaced)
        if (std::find(kept.begin(), kept.end(), old.physicalPath) == kept.end()) unused.push_back(old);
    return 0;
}

int checkClientChecksum(const KeyValPair& options, const std::string& checksum, std::string& error) {
    for (const char* keyword : {VERIFY_CHKSUM_KW, REG_CHKSUM_KW}) {
        const char* given = getValByKey(&options, keyword);
        // An absent or empty value counts as not given. The rest is compared as exact text, and
        // the first mismatch ends the check.
        if (given && *given && checksum != given) {
            error = std::string("checksum mismatch: the client sent ") + given + ", the stored bytes have " + checksum;
            return USER_CHKSUM_MISMATCH;
        }
    }
    return 0;
}
