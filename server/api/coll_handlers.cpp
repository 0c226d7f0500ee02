/*
 * Answers stat, create and rename requests on the logical namespace and registers them with the
 * removal of collections. Each handler first normalises its paths, then lets special collections
 * take precedence, then works on catalogue rows. Create and rename do their checks and writes in
 * one transaction that names the paths involved, and share checkNewName, which also yields the
 * parent whose id the later writes and grants need. Refusals return before the first write, and
 * names the identity may not see are answered like missing ones.
 */
#include "server/api/coll_handlers.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/opr_types.h"
#include "core/records.h"
#include "server/access/access.h"
#include "server/api/coll_removal.h"
#include "server/base/config.h"
#include "server/base/data_records.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"
#include "server/data/put_checks.h"
#include "server/names/namespace_ops.h"
#include "server/names/new_name_facts.h"
#include "server/names/spec_coll.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"

namespace {

constexpr int STAT_DATA_OBJ = 1;
constexpr int STAT_COLLECTION = 2;

// Fills what collections and data objects have in common, ids and times as decimal text. Size,
// mode and checksum are left to the caller, which sets them for data objects alone.
void fillStat(KoltObjStat& out, int objType, std::int64_t id, const std::string& owner, const std::string& zone,
              std::int64_t createTime, std::int64_t modifyTime) {
    out.objType = objType;
    setSlot(out.dataId, std::to_string(id));
    setSlot(out.ownerName, owner);
    setSlot(out.ownerZone, zone);
    setSlot(out.createTime, std::to_string(createTime));
    setSlot(out.modifyTime, std::to_string(modifyTime));
}

// Paths at or inside special collections are answered by the directory or
// collection they stand for; every other path by the catalogue.
int objStat(Session& session, const ApiRequest& request, ApiReply& reply) {
    const auto* in = static_cast<const DataObjInp*>(request.inRecord);
    std::string path;
    if (normaliseLogicalPath(in->objPath, path) < 0) return USER_INPUT_PATH_ERR;
    KoltObjStat* special = nullptr;
    // A status of 1 means the path is not special and the catalogue is to answer. Anything else, 0
    // included, is the final answer, with the record when there is one.
    if (int status = statSpecialPath(session, path, &special); status != 1) {
        if (special) reply.setOutput(special, freeKoltObjStat);
        return status;
    }
    Db& db = session.catalogue().db();
    const Identity& who = session.identity();
    if (auto coll = findCollection(db, path)) {
        if (!canSeeCollection(db, session.config(), who, coll->id, path)) return USER_FILE_DOES_NOT_EXIST;
        auto* out = newRecord<KoltObjStat>();
        fillStat(*out, STAT_COLLECTION, coll->id, coll->owner, coll->ownerZone, coll->createTime, coll->modifyTime);
        reply.setOutput(out);
        return 0;
    }
    std::vector<ReplicaRow> replicas = findReplicas(db, path);
    if (replicas.empty() || !canRead(db, who, replicas.front().dataId)) return USER_FILE_DOES_NOT_EXIST;
    // The first replica with a positive replStatus describes the object, else the first of all:
    // with statuses 0, 1, 1 the second row is used. The list is not empty here, so begin() is a
    // valid fallback.
    auto best = std::find_if(replicas.begin(), replicas.end(), [](const ReplicaRow& r) { return r.replStatus > 0; });
    if (best == replicas.end()) best = replicas.begin();
    auto* out = newRecord<KoltObjStat>();
    fillStat(*out, STAT_DATA_OBJ, best->dataId, best->owner, best->ownerZone, best->createTime, best->modifyTime);
    out->objSize = best->size;
    // The mode is text in the row; text that does not start with a number gives 0.
    out->dataMode = std::atoi(best->dataMode.c_str());
    setSlot(out->chksum, best->checksum);
    reply.setOutput(out);
    return 0;
}

// Below a mounted or linked collection the catalogue holds nothing of its own:
// such names belong to the directory or the collection it stands for.
bool insideSpecialCollection(Db& db, const ServerConfig& config, const Identity& who, const std::string& path) {
    auto place = findSeenSpecialPlace(db, config, who, path);
    // An empty rest means the path is the special collection itself, which lies in its parent and
    // is not inside.
    return place && !place->rest.empty();
}

// A new name must be free and lie in an existing collection that the
// identity may write; takenByCollection is the answer when a collection has
// it. A taken name the identity may neither see nor write beside answers as
// a free one would, so that names cannot be probed.
int checkNewName(Db& db, const ServerConfig& config, const Identity& who, const std::string& path,
                 int takenByCollection, ApiReply& reply, std::int64_t& parentId) {
    NewNameFacts facts = readNewNameFacts(db, who, path);
    const auto& found = facts.parent;
    const bool mayWriteParent = found && found->access >= AccessLevel::Write;
    // The taken-name tests come before those of the parent, so someone who can see the existing
    // item learns of it even without write access beside it. A taken name passed over here can
    // never end in success: it is passed over only when mayWriteParent is false, and that is
    // refused below.
    if (facts.collectionId && (mayWriteParent || canSeeCollection(db, config, who, *facts.collectionId, path)))
        return takenByCollection;
    const std::vector<ReplicaRow>& replicas = facts.replicas;
    if (!replicas.empty() && (mayWriteParent || canRead(db, who, replicas.front().dataId)))
        return CAT_NAME_EXISTS_AS_DATAOBJ;
    // A parent the identity cannot read is reported as if it did not exist. Home collections are
    // excepted: for them the answer is the missing permission.
    if (!found || (!mayWriteParent && !isHomeCollection(config, found->name) && found->access < AccessLevel::Read)) {
        reply.addError("no collection " + parentPath(path));
        return CAT_UNKNOWN_COLLECTION;
    }
    if (!mayWriteParent) return CAT_NO_ACCESS_PERMISSION;
    std::string error;
    // A parent can exist and be writable and still be under removal; a name added to it then is
    // refused.
    if (int status = refuseRemoved(found->underRemoval, error); status < 0) {
        reply.addError(error);
        return status;
    }
    // Set on success only; callers must not use it after a negative status.
    parentId = found->id;
    return 0;
}

int collCreate(Session& session, const ApiRequest& request, ApiReply& reply) {
    const auto* in = static_cast<const CollInpNew*>(request.inRecord);
    std::string path;
    if (normaliseLogicalPath(in->collName, path) < 0 || path == "/") return USER_INPUT_PATH_ERR;
    Db& db = session.catalogue().db();
    const Identity& who = session.identity();
    // Opened before the checks, so that the name is still free when the row is inserted. The
    // transaction locks the path and the names above it.
    Transaction tx(db, {path});
    if (insideSpecialCollection(db, session.config(), who, path)) {
        reply.addError("collections cannot be made inside a special collection: " + path);
        return SYS_NOT_SUPPORTED;
    }
    std::int64_t parentId = 0;
    int status = checkNewName(db, session.config(), who, path, CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME, reply, parentId);
    if (status < 0) return status;
    CollectionRow row;
    row.name = path;
    row.owner = who.clientUser;
    row.ownerZone = who.clientZone;
    // checkNewName found the name free in this transaction.
    const std::int64_t id = insertFreeCollection(db, row);
    // A grant needs a user id. For an identity whose userId is 0 no grant is made to it, and the
    // new collection is only shared with the parent's owners.
    if (who.userId != 0)
        grantNewObject(db, id, who.userId, parentId);
    else
        shareWithCollectionOwners(db, parentId, {id});
    tx.commit();
    return 0;
}

int renameObject(Session& session, const ApiRequest& request, ApiReply& reply) {
    const auto* in = static_cast<const DataObjCopyInp*>(request.inRecord);
    std::string src, dest;
    if (normaliseLogicalPath(in->src.objPath, src) < 0 || normaliseLogicalPath(in->dest.objPath, dest) < 0 ||
        dest == "/")
        return USER_INPUT_PATH_ERR;
    Db& db = session.catalogue().db();
    const Identity& who = session.identity();
    const ServerConfig& config = session.config();
    // Both names belong to one transaction, so the source found and the destination found free
    // hold until the commit.
    Transaction tx(db, {src, dest});
    if (insideSpecialCollection(db, config, who, src) || insideSpecialCollection(db, config, who, dest)) {
        reply.addError("objects inside a special collection cannot be renamed or moved");
        return SYS_NOT_SUPPORTED;
    }
    // A source the user may not see answers as a missing one.
    auto srcColl = findCollection(db, src);
    // Once reset, the source goes on as if no collection had the name, and the lookup of replicas
    // below decides.
    if (srcColl && !canSeeCollection(db, config, who, srcColl->id, src)) srcColl.reset();
    std::vector<ReplicaRow> replicas = srcColl ? std::vector<ReplicaRow>{} : findReplicas(db, src);
    if (!replicas.empty() && !canRead(db, who, replicas.front().dataId)) replicas.clear();
    const int oprType = in->src.oprType;
    // The operation type narrows what the source may be; with any other value either kind is
    // accepted.
    if (oprType == RENAME_COLL && !srcColl) return CAT_UNKNOWN_COLLECTION;
    if (oprType == RENAME_DATA_OBJ && replicas.empty()) return CAT_UNKNOWN_FILE;
    if (!srcColl && replicas.empty()) return USER_FILE_DOES_NOT_EXIST;
    // One of the two is set here: the line before returned when both were lacking.
    const std::int64_t srcId = srcColl ? srcColl->id : replicas.front().dataId;
    if (srcColl && isProtectedCollection(config, src)) return CAT_NO_ACCESS_PERMISSION;
    // A move takes the source from where its owner put it: it needs what
    // removing the source needs.
    if (srcColl ? !ownsTree(db, who, src) : !isOwner(db, who, srcId)) {
        reply.addError("moving " + src + " needs own permission on it" + (srcColl ? " and on everything below" : ""));
        return CAT_NO_ACCESS_PERMISSION;
    }
    // Renaming to the same name succeeds without a change, but only after the permission checks.
    // It has to come before the next test, which counts the same path as below itself, and before
    // checkNewName, which would find the name taken.
    if (src == dest) return 0;
    // Moving /z/a to /z/a/b would put the collection inside itself.
    if (srcColl && isSameOrBelow(dest, src)) return CAT_RECURSIVE_MOVE;
    std::int64_t destParentId = 0;
    int status = checkNewName(db, config, who, dest, CAT_NAME_EXISTS_AS_COLLECTION, reply, destParentId);
    std::string error;
    // A collection's move changes the paths of everything below it: from /z/a to /z/abcd, /z/a/f
    // grows by three characters. So the source's kind is passed along.
    if (status == 0) status = checkMovedPathLengths(db, src, srcColl.has_value(), dest, error);
    if (status < 0) {
        // Only the length check fills error; checkNewName has already added its own texts to the
        // reply.
        if (!error.empty()) reply.addError(error);
        return status;
    }
    if (srcColl) {
        renameCollectionTree(db, src, dest);
        // Read under dest, because the tree has its new names by now. The moved collection's own
        // id is added after it, so that the new parent's owners get their share of the top as well
        // as of what lies below.
        std::vector<std::int64_t> moved = treeObjectIds(db, dest);
        moved.push_back(srcId);
        shareWithCollectionOwners(db, destParentId, moved);
    } else {
        // Selecting by data_id moves all replica rows of the object together. The id stays, so
        // what refers to the object by id still finds it.
        db.prepare("UPDATE data_objects SET coll_id = ?, data_name = ?, modify_ts = ? WHERE data_id = ?")
            .bindAll(destParentId, leafName(dest), catalogueNow(), srcId)
            .run();
        shareWithCollectionOwners(db, destParentId, {srcId});
    }
    tx.commit();
    return 0;
}

}  // namespace

void registerCollectionHandlers(Dispatcher& dispatcher) {
    dispatcher.add(OBJ_STAT_AN, objStat);
    dispatcher.add(COLL_CREATE_AN, collCreate);
    dispatcher.add(RM_COLL_AN, removeCollectionRequest);
    dispatcher.add(DATA_OBJ_RENAME_AN, renameObject);
}
