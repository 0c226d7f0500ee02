/*
 * Answers stat, create and rename requests on logical paths from the catalogue, and registers
 * these handlers and the one for removal under their API numbers. The paths are normalised before
 * they are looked up, and the first check that fails decides the status. Stat hands an allocated
 * record to the reply. Create and rename run their checks and their change in one transaction and
 * commit last, so a refused request leaves before the commit. Collections and data objects share
 * one namespace, which is why a name is looked up as both.
 */
#include "server/coll_handlers.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/error_codes.h"
#include "core/record_free.h"
#include "core/records.h"
#include "server/access.h"
#include "server/catalogue.h"
#include "server/catalogue_rows.h"
#include "server/coll_removal.h"
#include "server/config.h"
#include "server/dispatch.h"
#include "server/logical_path.h"
#include "server/namespace_ops.h"
#include "server/session.h"
#include "server/spec_coll.h"

namespace {

constexpr int API_OBJ_STAT = 633;
constexpr int API_COLL_CREATE = 681;
constexpr int API_RM_COLL = 679;
constexpr int API_RENAME = 627;
constexpr int RENAME_DATA_OBJ = 11;
constexpr int RENAME_COLL = 12;

// Text too long for the field is cut to size - 1 characters and still terminated. Passing it
// through "%s" keeps percent signs in a name from being read as a format.
void copyText(char* dest, size_t size, const std::string& text) { std::snprintf(dest, size, "%s", text.c_str()); }

// Gives null for an ordinary collection. Otherwise the record is allocated with calloc and belongs
// to the stat record it is hung on; fields not set here stay zero.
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
    // A collection is looked for first, and its reply leaves objSize at the zero from calloc.
    if (auto coll = findCollection(db, path)) {
        // A collection the user may not see gets the same status as one that does not exist, so
        // the reply does not tell the two apart.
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
    // Takes the first replica with a status above 0, and falls back to the first of all when there
    // is none: with statuses 0, 1, 1 the size and checksum come from the second.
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

// Below a mounted or linked collection the catalogue holds nothing of its own:
// such names belong to the directory or the collection it stands for.
bool insideSpecialCollection(Db& db, const std::string& path) {
    // An empty rest means the path is the special collection itself, which does not count as
    // inside it; so a mount point can still be renamed as a whole.
    auto place = findSpecialPlace(db, path);
    return place && !place->rest.empty();
}

// Makes one level only: the parent must already exist and be writable by the user. The root is
// refused before the lookups, as it can never be new.
int collCreate(Session& session, const ApiRequest& request, ApiReply& reply) {
    const auto* in = static_cast<const CollInpNew*>(request.inRecord);
    std::string path;
    if (normaliseLogicalPath(in->collName, path) < 0 || path == "/") return USER_INPUT_PATH_ERR;
    Db& db = session.catalogue().db();
    const Identity& who = session.identity();
    Transaction tx(db);
    if (insideSpecialCollection(db, path)) {
        reply.addError("collections cannot be made inside a special collection: " + path);
        return SYS_NOT_SUPPORTED;
    }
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

// The order of the checks decides what a user learns: a source that may not be seen looks missing,
// and only a visible one can yield a permission error. Source checks come before those on the
// destination.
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
    if (insideSpecialCollection(db, src) || insideSpecialCollection(db, dest)) {
        reply.addError("objects inside a special collection cannot be renamed or moved");
        return SYS_NOT_SUPPORTED;
    }
    auto srcColl = findCollection(db, src);
    // Left empty when the source is a collection, so from here on exactly one of srcColl and
    // replicas describes a source that exists.
    std::vector<ReplicaRow> replicas = srcColl ? std::vector<ReplicaRow>{} : findReplicas(db, src);
    const int oprType = in->src.oprType;
    // The operation type narrows what the source may be; any value other than these two accepts
    // either kind.
    if (oprType == RENAME_COLL && !srcColl) return CAT_UNKNOWN_COLLECTION;
    if (oprType == RENAME_DATA_OBJ && replicas.empty()) return CAT_UNKNOWN_FILE;
    if (!srcColl && replicas.empty()) return USER_FILE_DOES_NOT_EXIST;
    const std::int64_t srcId = srcColl ? srcColl->id : replicas.front().dataId;
    if (srcColl ? !canSeeCollection(db, config, who, srcId, src) : !canRead(db, who, srcId))
        return USER_FILE_DOES_NOT_EXIST;
    if (!canWrite(db, who, srcId)) return CAT_NO_ACCESS_PERMISSION;
    // Must come before the checks below: an unchanged name would otherwise fail as a recursive
    // move or as a name already taken.
    if (src == dest) return 0;
    // Moving /a/b to /a/b/c would place the collection below itself.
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
        // Matching on data_id moves whatever replica rows carry that id together. Physical paths
        // are not touched, so the files stay where they are.
        db.prepare("UPDATE data_objects SET coll_id = ?, data_name = ?, modify_ts = ? WHERE data_id = ?")
            .bindAll(destParent->id, leafName(dest), catalogueNow(), srcId)
            .run();
    }
    tx.commit();
    return 0;
}

}  // namespace

// The three handlers above sit in an unnamed namespace, so requests reach them through the
// dispatcher.
void registerCollectionHandlers(Dispatcher& dispatcher) {
    dispatcher.add(API_OBJ_STAT, objStat);
    dispatcher.add(API_COLL_CREATE, collCreate);
    dispatcher.add(API_RM_COLL, removeCollectionRequest);
    dispatcher.add(API_RENAME, renameObject);
}
