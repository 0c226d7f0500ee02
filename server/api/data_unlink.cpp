#include <algorithm>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/opr_types.h"
#include "core/records.h"
#include "server/access/access.h"
#include "server/access/identity.h"
#include "server/api/data_requests.h"
#include "server/base/config.h"
#include "server/base/data_records.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/names/namespace_ops.h"
#include "server/names/spec_coll.h"
#include "server/names/trash.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/zone/replica_access.h"

namespace {

struct UnlinkRequest {
    std::string path;
    bool permanent = false;
    bool keepFiles = false;
    std::string replNum;
};

// Whether the request removes for good, and may: trash removal keywords
// only apply inside the trash (the administrator's anywhere in it).
int classify(Session& session, const DataObjInp& inp, UnlinkRequest& req, std::string& error) {
    const ServerConfig& config = session.config();
    const Identity& who = session.identity();
    bool rmTrash = getValByKey(&inp.condInput, NIMBO_RMTRASH_KW) != nullptr;
    bool adminRmTrash = getValByKey(&inp.condInput, NIMBO_ADMIN_RMTRASH_KW) != nullptr;
    if (adminRmTrash && !who.isAdmin()) {
        error = "emptying other users' trash needs an administrator";
        return CAT_INSUFFICIENT_PRIVILEGE_LEVEL;
    }
    if (adminRmTrash && !isTrashPath(config, req.path)) {
        error = req.path + " is not in the trash";
        return USER_INPUT_PATH_ERR;
    }
    if (rmTrash && !adminRmTrash && !isSameOrBelow(req.path, userTrashRoot(config, who))) {
        error = req.path + " is not in your trash";
        return USER_INPUT_PATH_ERR;
    }
    const char* replNum = getValByKey(&inp.condInput, REPL_NUM_KW);
    req.replNum = replNum ? replNum : "";
    req.keepFiles = inp.oprType == UNREG_OPR;
    req.permanent = getValByKey(&inp.condInput, FORCE_FLAG_KW) || rmTrash || adminRmTrash ||
                    isTrashPath(config, req.path) || req.keepFiles;
    return 0;
}

void removeFiles(Session& session, const std::vector<ReplicaRow>& replicas) {
    for (const auto& r : replicas) removeReplicaFile(session, r);
}

// The replicas of the object at path, read again under the write
// transaction: a removal, rename or put through another session or server
// may have come first. Empty when the object there is no longer dataId.
std::vector<ReplicaRow> currentReplicas(Db& db, const std::string& path, std::int64_t dataId) {
    auto replicas = findReplicas(db, path);
    if (replicas.empty() || replicas.front().dataId != dataId) return {};
    return replicas;
}

int removeForGood(Session& session, const std::string& path, std::int64_t dataId, bool keepFiles) {
    Db& db = session.catalogue().db();
    Transaction tx(db, {path});
    const std::vector<ReplicaRow> replicas = currentReplicas(db, path, dataId);
    if (replicas.empty()) return USER_FILE_DOES_NOT_EXIST;
    deleteDataObjectRows(db, dataId);
    tx.commit();
    if (!keepFiles) removeFiles(session, replicas);
    return 0;
}

int removeOneReplica(Session& session, const std::string& path, const ReplicaRow& replica, bool keepFiles) {
    Db& db = session.catalogue().db();
    Transaction tx(db, {path});
    const std::vector<ReplicaRow> replicas = currentReplicas(db, path, replica.dataId);
    auto same = std::find_if(replicas.begin(), replicas.end(), [&](const ReplicaRow& r) {
        return r.replNum == replica.replNum && r.physicalPath == replica.physicalPath;
    });
    if (same == replicas.end()) return SYS_COPY_NOT_EXIST_IN_RESC;
    deleteReplica(db, replica.dataId, replica.replNum);
    tx.commit();
    if (!keepFiles) removeReplicaFile(session, replica);
    return 0;
}

int moveToTrash(Session& session, const UnlinkRequest& req, const std::vector<ReplicaRow>& replicas,
                std::string& error) {
    Db& db = session.catalogue().db();
    // The target is known only inside: removals into one user's trash take turns.
    Transaction tx(db, {req.path, userTrashRoot(session.config(), session.identity())});
    if (currentReplicas(db, req.path, replicas.front().dataId).empty()) {
        error = "no data object " + req.path;
        return USER_FILE_DOES_NOT_EXIST;
    }
    std::string target = prepareTrashTarget(db, session.config(), session.identity(), req.path);
    if (int status = checkMovedPathLengths(db, req.path, false, target, error); status < 0) {
        error += "; a forced removal deletes it for good";
        return status;
    }
    auto coll = findCollection(db, parentPath(target));
    if (!coll) throw CatalogueError(CAT_UNKNOWN_COLLECTION, "no trash collection " + parentPath(target));
    db.prepare("UPDATE data_objects SET coll_id = ?, data_name = ?, modify_ts = ? WHERE data_id = ?")
        .bindAll(coll->id, leafName(target), catalogueNow(), replicas.front().dataId)
        .run();
    tx.commit();
    return 0;
}

}  // namespace

int handleDataObjUnlink(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto* inp = static_cast<DataObjInp*>(request.inRecord);
    UnlinkRequest req;
    std::string error;
    if (normaliseLogicalPath(slotText(inp->objPath), req.path) < 0) return USER_INPUT_PATH_ERR;
    Db& db = session.catalogue().db();
    if (findSeenSpecialPlace(db, session.config(), session.identity(), req.path)) {
        reply.addError("objects of special collections cannot be removed: " + req.path);
        return SYS_NOT_SUPPORTED;
    }
    int status = classify(session, *inp, req, error);
    if (status < 0) {
        reply.addError(error);
        return status;
    }
    auto replicas = findReplicas(db, req.path);
    if (replicas.empty() || !canRead(db, session.identity(), replicas.front().dataId)) return USER_FILE_DOES_NOT_EXIST;
    if (!isOwner(db, session.identity(), replicas.front().dataId)) {
        // A removal through another session may have taken it, permissions and all.
        if (currentReplicas(db, req.path, replicas.front().dataId).empty()) return USER_FILE_DOES_NOT_EXIST;
        reply.addError("removing " + req.path + " needs own permission");
        return CAT_NO_ACCESS_PERMISSION;
    }
    if (!req.replNum.empty()) {
        auto one = std::find_if(replicas.begin(), replicas.end(),
                                [&](const ReplicaRow& r) { return std::to_string(r.replNum) == req.replNum; });
        if (one == replicas.end()) {
            reply.addError("no replica " + req.replNum + " of " + req.path);
            return SYS_COPY_NOT_EXIST_IN_RESC;
        }
        if (replicas.size() > 1) return removeOneReplica(session, req.path, *one, req.keepFiles);
    }
    if (req.permanent) return removeForGood(session, req.path, replicas.front().dataId, req.keepFiles);
    status = moveToTrash(session, req, replicas, error);
    if (status < 0) reply.addError(error);
    return status;
}
