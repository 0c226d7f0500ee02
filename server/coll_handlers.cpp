#include "server/coll_handlers.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/msg.h"
#include "core/record_free.h"
#include "core/records.h"
#include "server/access.h"
#include "server/catalogue.h"
#include "server/catalogue_rows.h"
#include "server/config.h"
#include "server/dispatch.h"
#include "server/logical_path.h"
#include "server/namespace_ops.h"
#include "server/session.h"
#include "server/trash.h"

namespace {

constexpr int API_OBJ_STAT = 633;
constexpr int API_COLL_CREATE = 681;
constexpr int API_RM_COLL = 679;
constexpr int API_RENAME = 627;
constexpr int RENAME_DATA_OBJ = 11;
constexpr int RENAME_COLL = 12;
constexpr int kProgressEvery = 100;

void copyText(char* dest, size_t size, const std::string& text) { std::snprintf(dest, size, "%s", text.c_str()); }

SpecColl* specCollOf(const CollectionRow& c) {
    if (c.type != "mountPoint" && c.type != "linkPoint") return nullptr;
    auto* spec = static_cast<SpecColl*>(std::calloc(1, sizeof(SpecColl)));
    copyText(spec->collection, sizeof spec->collection, c.name);
    if (c.type == "mountPoint") {
        spec->collClass = 2;
        copyText(spec->phyPath, sizeof spec->phyPath, c.info1);
        copyText(spec->resource, sizeof spec->resource, c.info2);
    } else {
        spec->collClass = 3;
        copyText(spec->objPath, sizeof spec->objPath, c.info1);
        copyText(spec->phyPath, sizeof spec->phyPath, c.info1);
    }
    return spec;
}

int objStat(Session& session, const ApiRequest& request, ApiReply& reply) {
    const auto* in = static_cast<const DataObjInp*>(request.inRecord);
    std::string path;
    if (normaliseLogicalPath(in->objPath, path) < 0) return USER_INPUT_PATH_ERR;
    Db& db = session.catalogue().db();
    const Identity& who = session.identity();
    auto* out = static_cast<KoltObjStat*>(std::calloc(1, sizeof(KoltObjStat)));
    if (auto coll = findCollection(db, path)) {
        if (!canSeeCollection(db, session.config(), who, coll->id, path)) {
            freeRecord(out);
            return USER_FILE_DOES_NOT_EXIST;
        }
        out->objType = 2;
        copyText(out->dataId, sizeof out->dataId, std::to_string(coll->id));
        copyText(out->ownerName, sizeof out->ownerName, coll->owner);
        copyText(out->ownerZone, sizeof out->ownerZone, coll->ownerZone);
        copyText(out->createTime, sizeof out->createTime, std::to_string(coll->createTime));
        copyText(out->modifyTime, sizeof out->modifyTime, std::to_string(coll->modifyTime));
        out->specColl = specCollOf(*coll);
        reply.setOutput(out);
        return 0;
    }
    std::vector<ReplicaRow> replicas = findReplicas(db, path);
    if (replicas.empty() || !canRead(db, who, replicas.front().dataId)) {
        freeRecord(out);
        return USER_FILE_DOES_NOT_EXIST;
    }
    const ReplicaRow* best = &replicas.front();
    for (const ReplicaRow& r : replicas)
        if (r.replStatus > 0) {
            best = &r;
            break;
        }
    out->objType = 1;
    out->objSize = best->size;
    out->dataMode = std::atoi(best->dataMode.c_str());
    copyText(out->dataId, sizeof out->dataId, std::to_string(best->dataId));
    copyText(out->chksum, sizeof out->chksum, best->checksum);
    copyText(out->ownerName, sizeof out->ownerName, best->owner);
    copyText(out->ownerZone, sizeof out->ownerZone, best->ownerZone);
    copyText(out->createTime, sizeof out->createTime, std::to_string(best->createTime));
    copyText(out->modifyTime, sizeof out->modifyTime, std::to_string(best->modifyTime));
    reply.setOutput(out);
    return 0;
}

int collCreate(Session& session, const ApiRequest& request, ApiReply& reply) {
    const auto* in = static_cast<const CollInpNew*>(request.inRecord);
    std::string path;
    if (normaliseLogicalPath(in->collName, path) < 0 || path == "/") return USER_INPUT_PATH_ERR;
    Db& db = session.catalogue().db();
    const Identity& who = session.identity();
    Transaction tx(db);
    if (findCollection(db, path)) return CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME;
    if (!findReplicas(db, path).empty()) return CAT_NAME_EXISTS_AS_DATAOBJ;
    auto parent = findCollection(db, parentPath(path));
    if (!parent) {
        reply.addError("parent collection does not exist: " + parentPath(path));
        return CAT_UNKNOWN_COLLECTION;
    }
    if (!canWrite(db, who, parent->id)) return CAT_NO_ACCESS_PERMISSION;
    CollectionRow row;
    row.name = path;
    row.owner = who.clientUser;
    row.ownerZone = who.clientZone;
    insertCollection(db, row, who.userId);
    tx.commit();
    return 0;
}

bool hasKey(const KeyValPair& kv, const char* key) { return getValByKey(&kv, key) != nullptr; }

struct Removal {
    Session& session;
    CollOprStat stat{};
    int sinceReport = 0;

    // Counts one removed object; every kProgressEvery a progress reply goes
    // out and the client's acknowledgement is read.
    int count(const std::string& path) {
        ++stat.filesCnt;
        copyText(stat.lastObjPath, sizeof stat.lastObjPath, path);
        if (++sinceReport < kProgressEvery) return 0;
        sinceReport = 0;
        int status = session.sendReply(SYS_SVR_TO_CLI_COLL_STAT, "CollOprStat_PI", &stat);
        if (status < 0) return status;
        int ack = 0;
        status = session.readInt(ack);
        if (status < 0) return status;
        return ack == SYS_CLI_TO_SVR_COLL_STAT_REPLY ? 0 : SYS_HEADER_READ_LEN_ERR;
    }
};

// Removes the data objects and collections below (and, unless keepTop, the
// collection itself) for good, deepest first, one data object or collection
// per transaction step so progress replies never hold the catalogue locked.
int removeTree(Session& session, const CollectionRow& top, bool keepTop, Removal& removal) {
    Db& db = session.catalogue().db();
    const Identity& who = session.identity();
    std::vector<CollectionRow> colls;
    {
        auto s = db.prepare("SELECT coll_id, coll_name, coll_type FROM collections WHERE " +
                            treeCondition("coll_name") + " ORDER BY length(coll_name) DESC, coll_name DESC");
        s.bindAll(top.name, top.name + "/", top.name + "0");
        while (s.step()) {
            CollectionRow r;
            r.id = s.int64(0);
            r.name = s.text(1);
            r.type = s.text(2);
            colls.push_back(r);
        }
    }
    for (const CollectionRow& c : colls)
        if (!canWrite(db, who, c.id)) return CAT_NO_ACCESS_PERMISSION;
    for (const CollectionRow& c : colls) {
        std::vector<std::int64_t> dataIds;
        {
            auto s = db.prepare("SELECT DISTINCT data_id FROM data_objects WHERE coll_id = ?");
            s.bindAll(c.id);
            while (s.step()) dataIds.push_back(s.int64(0));
        }
        for (std::int64_t id : dataIds) {
            if (!canWrite(db, who, id)) return CAT_NO_ACCESS_PERMISSION;
            std::vector<ReplicaRow> replicas = findReplicasById(db, id);
            {
                Transaction tx(db);
                deleteDataObjectRows(db, id);
                tx.commit();
            }
            if (c.type != "mountPoint")
                for (const ReplicaRow& r : replicas) ::unlink(r.physicalPath.c_str());
            int status = removal.count(replicas.empty() ? c.name : joinPath(c.name, replicas.front().dataName));
            if (status < 0) return status;
        }
        // The zone's skeleton and the users' trash roots stay; only their contents go.
        if ((keepTop && c.id == top.id) || isProtectedCollection(session.config(), c.name)) continue;
        {
            Transaction tx(db);
            db.prepare("DELETE FROM collections WHERE coll_id = ?").bindAll(c.id).run();
            dropObjectRows(db, c.id);
            tx.commit();
        }
        int status = removal.count(c.name);
        if (status < 0) return status;
    }
    return 0;
}

int rmColl(Session& session, const ApiRequest& request, ApiReply& reply) {
    const auto* in = static_cast<const CollInpNew*>(request.inRecord);
    std::string path;
    if (normaliseLogicalPath(in->collName, path) < 0) return USER_INPUT_PATH_ERR;
    Db& db = session.catalogue().db();
    const Identity& who = session.identity();
    const ServerConfig& config = session.config();
    auto coll = findCollection(db, path);
    if (!coll || !canSeeCollection(db, config, who, coll->id, path)) return CAT_UNKNOWN_COLLECTION;
    const bool recursive = hasKey(in->condInput, "recursiveOpr");
    const bool permanent = hasKey(in->condInput, "forceFlag") || isTrashPath(config, path);
    const bool trashRoot = isTrashPath(config, path) && isProtectedCollection(config, path);
    if (trashRoot && !(hasKey(in->condInput, "nimboAdminRmTrash") && who.isAdmin()) &&
        path != userTrashRoot(config, who))
        return CAT_NO_ACCESS_PERMISSION;
    if (isProtectedCollection(config, path) && !trashRoot) {
        reply.addError("this collection cannot be removed: " + path);
        return CAT_NO_ACCESS_PERMISSION;
    }
    if (!canWrite(db, who, coll->id)) return CAT_NO_ACCESS_PERMISSION;
    if (collectionHasChildren(db, path) && !recursive) return CAT_COLLECTION_NOT_EMPTY;

    Removal removal{session};
    removal.stat.totalFileCnt = static_cast<int>(countTreeObjects(db, path) + (trashRoot ? 0 : 1));
    if (permanent) {
        int status = removeTree(session, *coll, trashRoot, removal);
        return status < 0 ? status : 0;
    }
    Transaction tx(db);
    const std::string target = prepareTrashTarget(db, config, who, path);
    renameCollectionTree(db, path, target);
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
    Transaction tx(db);
    auto srcColl = findCollection(db, src);
    std::vector<ReplicaRow> replicas = srcColl ? std::vector<ReplicaRow>{} : findReplicas(db, src);
    const int oprType = in->src.oprType;
    if (oprType == RENAME_COLL && !srcColl) return CAT_UNKNOWN_COLLECTION;
    if (oprType == RENAME_DATA_OBJ && replicas.empty()) return CAT_UNKNOWN_FILE;
    if (!srcColl && replicas.empty()) return USER_FILE_DOES_NOT_EXIST;
    const std::int64_t srcId = srcColl ? srcColl->id : replicas.front().dataId;
    if (srcColl ? !canSeeCollection(db, config, who, srcId, src) : !canRead(db, who, srcId))
        return USER_FILE_DOES_NOT_EXIST;
    if (!canWrite(db, who, srcId)) return CAT_NO_ACCESS_PERMISSION;
    if (src == dest) return 0;
    if (srcColl && isSameOrBelow(dest, src)) return CAT_RECURSIVE_MOVE;
    if (srcColl && isProtectedCollection(config, src)) return CAT_NO_ACCESS_PERMISSION;
    if (findCollection(db, dest)) return CAT_NAME_EXISTS_AS_COLLECTION;
    if (!findReplicas(db, dest).empty()) return CAT_NAME_EXISTS_AS_DATAOBJ;
    auto destParent = findCollection(db, parentPath(dest));
    if (!destParent) {
        reply.addError("target collection does not exist: " + parentPath(dest));
        return CAT_UNKNOWN_COLLECTION;
    }
    if (!canWrite(db, who, destParent->id)) return CAT_NO_ACCESS_PERMISSION;
    if (srcColl) {
        renameCollectionTree(db, src, dest);
    } else {
        db.prepare("UPDATE data_objects SET coll_id = ?, data_name = ?, modify_ts = ? WHERE data_id = ?")
            .bindAll(destParent->id, leafName(dest), catalogueNow(), srcId)
            .run();
    }
    tx.commit();
    return 0;
}

}  // namespace

void registerCollectionHandlers(Dispatcher& dispatcher) {
    dispatcher.add(API_OBJ_STAT, objStat);
    dispatcher.add(API_COLL_CREATE, collCreate);
    dispatcher.add(API_RM_COLL, rmColl);
    dispatcher.add(API_RENAME, renameObject);
}
