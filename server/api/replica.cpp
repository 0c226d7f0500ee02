/*
 * Makes new replicas of a data object or refreshes stale ones. handleDataObjRepl checks access,
 * picks a good source replica and lets planTargets sort the destinations into new and stale ones.
 * Every target is then either copied into a vault of this host by storeReplica or passed on by
 * forwardReplica. storeReplica writes the file first and the catalogue row afterwards, so a row
 * does not point at a file still being copied. A shared status stops the work at the first
 * failure, and a shared counter adds up the bytes moved.
 */
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/records.h"
#include "server/access/access.h"
#include "server/access/identity.h"
#include "server/api/data_requests.h"
#include "server/base/byte_source.h"
#include "server/base/config.h"
#include "server/base/data_records.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/data/read_source.h"
#include "server/data/request_options.h"
#include "server/data/storage_choice.h"
#include "server/data/vault_copy.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/zone/peer_link.h"
#include "server/zone/remote_data.h"
#include "server/zone/replica_access.h"

namespace {

// Filled in two steps: the handler sets path and source, then planTargets adds the targets. A
// resource without a replica goes to newTargets, one holding only a stale replica to staleTargets.
struct ReplPlan {
    std::string path;
    ReplicaRow source;
    std::vector<StorageChoice> newTargets;  // resources that get a new replica
    std::vector<ReplicaRow> staleTargets;   // replicas to bring up to date
};

// A status above 0 counts as good here, and staleCopyIn takes the rest, so every replica falls on
// one side or the other.
bool hasGoodCopyIn(const std::vector<ReplicaRow>& replicas, const std::string& resc) {
    return std::any_of(replicas.begin(), replicas.end(),
                       [&](const ReplicaRow& r) { return r.rescName == resc && r.replStatus > 0; });
}

const ReplicaRow* staleCopyIn(const std::vector<ReplicaRow>& replicas, const std::string& resc) {
    for (const auto& r : replicas)
        if (r.rescName == resc && r.replStatus <= 0) return &r;
    return nullptr;
}

// Where the new or refreshed copies go.
int planTargets(Session& session, const KeyValPair& options, const std::vector<ReplicaRow>& replicas, ReplPlan& plan,
                std::string& error) {
    Db& db = session.catalogue().db();
    std::string dest = keywordValue(options, DEST_RESC_NAME_KW);
    if (dest.empty()) dest = keywordValue(options, BACKUP_RESC_NAME_KW);
    bool update = getValByKey(&options, UPDATE_REPL_KW) != nullptr;
    // An update without a destination refreshes every stale replica, whatever its resource, and
    // creates none. It succeeds with nothing to do when no replica is stale.
    if (dest.empty() && update) {
        for (const auto& r : replicas)
            if (r.replStatus <= 0) plan.staleTargets.push_back(r);
        return 0;
    }
    if (dest.empty()) dest = session.config().defaultResource;
    // A resource takes precedence over a group of the same name. A name that is neither becomes a
    // list of one and fails in the loop below as an unknown resource.
    bool isGroup = !findResource(db, dest) && resourceGroupExists(db, dest);
    std::vector<std::string> members = isGroup ? resourceGroupMembers(db, dest) : std::vector<std::string>{dest};
    bool all = getValByKey(&options, ALL_KW) != nullptr;
    // A member of a group chosen by the server that passed the request on.
    const std::string zoneGroup = session.identity().zoneServer ? keywordValue(options, ZONE_RESC_GROUP_KW) : "";
    // Without ALL_KW the loop stops at the first member that lacks a good copy. If A holds a good
    // copy, B a stale one and C none, only B is refreshed; with ALL_KW C also gets a new replica.
    for (const auto& member : members) {
        if (hasGoodCopyIn(replicas, member)) continue;
        if (const ReplicaRow* stale = staleCopyIn(replicas, member)) {
            plan.staleTargets.push_back(*stale);
        } else {
            auto resource = findResource(db, member);
            if (!resource) {
                error = "no resource " + member;
                return SYS_RESC_DOES_NOT_EXIST;
            }
            plan.newTargets.push_back({*resource, isGroup ? dest : zoneGroup});
        }
        if (!all) break;
    }
    // Reached with both lists empty when the members looked at all hold good copies, which is
    // reported as an error instead of a silent success.
    if (plan.newTargets.empty() && plan.staleTargets.empty()) {
        error = "a good copy of " + plan.path + " is already in " + dest;
        return SYS_COPY_ALREADY_IN_RESC;
    }
    return 0;
}

int copyReplicaFile(Session& session, const ReplPlan& plan, const StorageChoice& storage, std::string& rel,
                    std::int64_t& size, std::string& checksum, std::string& error) {
    std::unique_ptr<ByteSource> source;
    int status = openReplicaSource(session, plan.path, plan.source, source, error);
    if (status < 0) return status;
    return copyIntoVault(*source, storage, plan.path, rel, size, checksum);
}

// Adds or refreshes one replica; the copied file is removed when the
// catalogue refuses it.
int storeReplica(Session& session, const ReplPlan& plan, const StorageChoice& storage, const ReplicaRow* stale,
                 std::int64_t& moved, std::string& error) {
    std::string rel, checksum;
    std::int64_t size = 0;
    int status = copyReplicaFile(session, plan, storage, rel, size, checksum, error);
    if (status < 0) return status;
    Db& db = session.catalogue().db();
    Vault vault = vaultOf(storage.resource);
    try {
        // The bytes were copied before this transaction opened, so a long copy does not hold it
        // open. The price is that the source may have changed meanwhile, hence the fresh lookup
        // below.
        Transaction tx(db, {plan.path});
        auto current = findReplicasById(db, plan.source.dataId);
        // Number, path and good status must all still match. A source that was moved, rewritten to
        // another file or marked stale no longer vouches for the copied bytes.
        auto source = std::find_if(current.begin(), current.end(), [&](const ReplicaRow& r) {
            return r.replNum == plan.source.replNum && r.physicalPath == plan.source.physicalPath && r.replStatus > 0;
        });
        if (source == current.end()) {
            vault.removeFile(rel);
            error = "the source replica changed during the copy";
            return SYS_COPY_NOT_EXIST_IN_RESC;
        }
        // A new replica inherits the fields of the source that are not overwritten below. A
        // refreshed one keeps its own number, resource and creation time.
        ReplicaRow row = *source;
        if (stale) {
            row = *stale;
        } else {
            int maxNum = 0;
            // Takes the highest number in use plus one and does not fill gaps: replicas 0 and 2
            // give 3.
            for (const auto& r : current) maxNum = std::max(maxNum, r.replNum);
            row.replNum = maxNum + 1;
            row.createTime = catalogueNow();
            row.rescName = storage.resource.name;
            row.rescGroup = storage.group;
        }
        row.size = size;
        row.checksum = checksum;
        row.physicalPath = vault.fullPath(rel);
        row.replStatus = 1;
        row.modifyTime = catalogueNow();
        if (stale)
            updateReplica(db, row);
        else
            insertReplica(db, row);
        tx.commit();
    } catch (const CatalogueError& e) {
        vault.removeFile(rel);
        error = e.what();
        return e.status;
    }
    // The old file goes only after the commit, when the catalogue no longer refers to it. The path
    // comparison keeps the fresh file when it was written under the old name.
    if (stale && stale->physicalPath != vault.fullPath(rel)) removeReplicaFile(session, *stale);
    moved += size;
    return 0;
}

}  // namespace

int handleDataObjRepl(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto* inp = static_cast<DataObjInp*>(request.inRecord);
    ReplPlan plan;
    std::string error;
    if (normaliseLogicalPath(slotText(inp->objPath), plan.path) < 0) return USER_INPUT_PATH_ERR;
    Db& db = session.catalogue().db();
    if (getValByKey(&inp->condInput, NIMBO_ADMIN_KW) && !session.identity().isAdmin())
        return CAT_INSUFFICIENT_PRIVILEGE_LEVEL;
    auto replicas = findReplicas(db, plan.path);
    // An object the caller may not read gets the same answer as a missing one, so its existence is
    // not revealed. Lack of write access is reported openly after that.
    if (replicas.empty() || !canRead(db, session.identity(), replicas.front().dataId)) return USER_FILE_DOES_NOT_EXIST;
    if (!canWrite(db, session.identity(), replicas.front().dataId)) return CAT_NO_ACCESS_PERMISSION;
    auto source = chooseReplica(replicas, inp->condInput);
    if (!source || source->replStatus <= 0) {
        reply.addError("no good replica of " + plan.path + " to copy from");
        return SYS_COPY_NOT_EXIST_IN_RESC;
    }
    plan.source = *source;
    int status = planTargets(session, inp->condInput, replicas, plan, error);
    std::int64_t moved = 0;
    // A planning failure also lands here with a negative status, so no copy starts even if some
    // targets were already planned. When a later target fails, the replicas finished before it
    // stay in place.
    for (const auto& target : plan.newTargets) {
        if (status < 0) break;
        status = holdsResource(session.config(), target.resource)
                     ? storeReplica(session, plan, target, nullptr, moved, error)
                     : forwardReplica(session, plan.path, plan.source.replNum, target, moved, reply);
    }
    for (const auto& stale : plan.staleTargets) {
        if (status < 0) break;
        auto resource = findResource(db, stale.rescName);
        // The empty row is a placeholder that lets the storage be built first; the test on the
        // next line keeps it from being used.
        StorageChoice storage{resource ? *resource : ResourceRow{}, stale.rescGroup};
        if (!resource)
            status = SYS_RESC_DOES_NOT_EXIST;
        else if (holdsResource(session.config(), *resource))
            status = storeReplica(session, plan, storage, &stale, moved, error);
        else
            status = forwardReplica(session, plan.path, plan.source.replNum, storage, moved, reply);
    }
    if (!error.empty()) reply.addError(error);
    // The byte count goes out even when the status is negative, so it can include copies completed
    // before the failure.
    auto* out = newRecord<TransStat>();
    out->bytesWritten = moved;
    reply.setPlainOutput(out);
    return status < 0 ? status : 0;
}
