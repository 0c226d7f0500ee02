#include "server/api/coll_removal.h"

#include <string>
#include <utility>
#include <vector>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/msg.h"
#include "core/records.h"
#include "core/spec_coll_class.h"
#include "server/access/access.h"
#include "server/base/config.h"
#include "server/base/data_records.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"
#include "server/names/namespace_ops.h"
#include "server/names/removal_marks.h"
#include "server/names/trash.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/zone/replica_access.h"

namespace {

constexpr int kReportEvery = 100;

// Counts the removed objects and sends the progress replies; the mark of
// the removal is refreshed around each wait for the client.
class Progress {
public:
    Progress(Session& session, RemovalMark& mark, int total) : session_(session), mark_(mark) {
        stat_.totalFileCnt = total;
    }

    // Objects that may still be done before the next report is due.
    int room() const { return kReportEvery - sinceReport_; }
    // Reports early when count more objects would overrun the next report.
    int makeRoom(int count) { return count > room() && sinceReport_ > 0 ? report() : 0; }
    int done(int count, const std::string& lastPath) {
        stat_.filesCnt += count;
        sinceReport_ += count;
        setSlot(stat_.lastObjPath, lastPath);
        return sinceReport_ >= kReportEvery ? report() : 0;
    }

private:
    int report() {
        sinceReport_ = 0;
        mark_.refresh();
        int status = session_.sendReply(SYS_SVR_TO_CLI_COLL_STAT, "CollOprStat_PI", &stat_);
        if (status < 0) return status;
        int ack = 0;
        status = session_.readInt(ack);
        if (status < 0) return status;
        mark_.refresh();
        return ack == SYS_CLI_TO_SVR_COLL_STAT_REPLY ? 0 : SYS_HEADER_READ_LEN_ERR;
    }

    Session& session_;
    RemovalMark& mark_;
    CollOprStat stat_{};
    int sinceReport_ = 0;
};

// Removes the data objects and collections below (and, unless keepTop, the
// collection itself) for good, deepest first, one object per transaction.
int removeForGood(Session& session, const CollectionRow& top, bool keepTop, Progress& progress) {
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
        if (!isOwner(db, who, c.id)) return CAT_NO_ACCESS_PERMISSION;
    for (const CollectionRow& c : colls) {
        std::vector<std::int64_t> dataIds;
        {
            auto s = db.prepare("SELECT DISTINCT data_id FROM data_objects WHERE coll_id = ?");
            s.bindAll(c.id);
            while (s.step()) dataIds.push_back(s.int64(0));
        }
        for (std::int64_t id : dataIds) {
            if (!isOwner(db, who, id)) return CAT_NO_ACCESS_PERMISSION;  // added meanwhile
            std::vector<ReplicaRow> replicas = findReplicasById(db, id);
            {
                Transaction tx(db, {replicas.empty() ? c.name : joinPath(c.name, replicas.front().dataName)});
                deleteDataObjectRows(db, id);
                tx.commit();
            }
            if (c.type != MOUNT_POINT_T)
                for (const ReplicaRow& r : replicas) removeReplicaFile(session, r);
            int status = progress.done(1, replicas.empty() ? c.name : joinPath(c.name, replicas.front().dataName));
            if (status < 0) return status;
        }
        // The zone's skeleton and the users' trash roots stay; only their contents go.
        if ((keepTop && c.id == top.id) || isProtectedCollection(session.config(), c.name)) continue;
        {
            Transaction tx(db, {c.name});
            auto current = findCollection(db, c.name);
            if (current && current->id == c.id) {  // not renamed or removed meanwhile
                if (collectionHasChildren(db, c.name)) return CAT_COLLECTION_NOT_EMPTY;  // filled meanwhile
                db.prepare("DELETE FROM collections WHERE coll_id = ?").bindAll(c.id).run();
                dropObjectRows(db, c.id);
            }
            tx.commit();
        }
        int status = progress.done(1, c.name);
        if (status < 0) return status;
    }
    return 0;
}

std::vector<CollectionRow> childCollections(Db& db, const std::string& path) {
    std::vector<std::string> names;
    {
        auto s = db.prepare(
            "SELECT coll_name FROM collections WHERE parent_name = ? AND coll_name <> '/' "
            "ORDER BY coll_name");
        s.bindAll(path);
        while (s.step()) names.push_back(s.text(0));
    }
    std::vector<CollectionRow> children;
    for (const std::string& name : names)
        if (auto row = findCollection(db, name)) children.push_back(*row);
    return children;
}

// A collection at target with the attributes, permissions and metadata of
// source; it takes source's contents while a large tree moves in steps.
std::int64_t insertStandIn(Db& db, const CollectionRow& source, const std::string& target) {
    CollectionRow row = source;
    row.id = 0;
    row.name = target;
    row.parent.clear();
    const std::int64_t id = insertCollection(db, row, 0);
    copyAccess(db, source.id, id);
    db.prepare(
          "INSERT INTO metadata(object_id, attr_name, attr_value, attr_unit, create_ts, modify_ts) "
          "SELECT ?, attr_name, attr_value, attr_unit, create_ts, modify_ts FROM metadata WHERE object_id = ? "
          "ORDER BY meta_id")
        .bindAll(id, source.id)
        .run();
    return id;
}

// Moves the data objects of one collection to another, as many per step as
// fit before the next progress report.
int moveDataObjects(Db& db, const CollectionRow& from, std::int64_t toColl, const std::string& target,
                    Progress& progress) {
    const std::int64_t fromColl = from.id;
    for (;;) {
        std::vector<std::pair<std::int64_t, std::string>> batch;
        {
            auto s = db.prepare(
                "SELECT data_id, MIN(data_name) FROM data_objects WHERE coll_id = ? "
                "GROUP BY data_id ORDER BY data_id LIMIT ?");
            s.bindAll(fromColl, progress.room());
            while (s.step()) batch.emplace_back(s.int64(0), s.text(1));
        }
        if (batch.empty()) return 0;
        {
            Transaction tx(db, {from.name, target});
            auto move = db.prepare("UPDATE data_objects SET coll_id = ? WHERE data_id = ? AND coll_id = ?");
            for (const auto& entry : batch) {
                move.bindAll(toColl, entry.first, fromColl).run();
                move.reset();
            }
            tx.commit();
        }
        int status = progress.done(static_cast<int>(batch.size()), joinPath(target, batch.back().second));
        if (status < 0) return status;
    }
}

// Moves source and everything below to target (a free name whose parent
// exists). A tree small enough to fit before the next report moves in one
// transaction; a larger one moves its parts into a stand-in at target, and
// source goes once it is empty. Each object is at all times either at its
// old or at its new place.
int moveTree(Db& db, const CollectionRow& source, const std::string& target, Progress& progress) {
    const auto size = countTreeObjects(db, source.name) + 1;
    if (size <= kReportEvery) {
        int status = progress.makeRoom(static_cast<int>(size));
        if (status < 0) return status;
        Transaction tx(db, {source.name, target});
        renameCollectionTree(db, source.name, target);
        tx.commit();
        return progress.done(static_cast<int>(size), target);
    }
    std::int64_t standIn = 0;
    {
        Transaction tx(db, {target});
        standIn = insertStandIn(db, source, target);
        tx.commit();
    }
    for (;;) {
        int status = moveDataObjects(db, source, standIn, target, progress);
        if (status < 0) return status;
        for (const CollectionRow& child : childCollections(db, source.name))
            if ((status = moveTree(db, child, joinPath(target, leafName(child.name)), progress)) < 0) return status;
        Transaction tx(db, {source.name});
        auto current = findCollection(db, source.name);
        if (current && current->id == source.id) {                 // not renamed or removed meanwhile
            if (collectionHasChildren(db, source.name)) continue;  // added meanwhile: move those too
            db.prepare("DELETE FROM collections WHERE coll_id = ?").bindAll(source.id).run();
            dropObjectRows(db, source.id);
        }
        tx.commit();
        return progress.done(1, target);
    }
}

bool hasKey(const KeyValPair& kv, const char* key) { return getValByKey(&kv, key) != nullptr; }

}  // namespace

int removeCollectionRequest(Session& session, const ApiRequest& request, ApiReply& reply) {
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
    // Into the trash or for good, a removal takes the tree from its owners.
    if (!ownsTree(db, who, path)) {
        reply.addError("removing " + path + " needs own permission on it and on everything below");
        return CAT_NO_ACCESS_PERMISSION;
    }
    if (collectionHasChildren(db, path) && !recursive) return CAT_COLLECTION_NOT_EMPTY;

    RemovalMark mark(db, path);
    Progress progress(session, mark, static_cast<int>(countTreeObjects(db, path) + (trashRoot ? 0 : 1)));
    int status = 0;
    if (permanent) {
        status = removeForGood(session, *coll, trashRoot, progress);
    } else {
        std::string target;
        {
            Transaction tx(db, {path, userTrashRoot(config, who)});
            target = prepareTrashTarget(db, config, who, path);
            std::string error;
            if ((status = checkMovedPathLengths(db, path, true, target, error)) < 0) {
                reply.addError(error + "; a forced removal deletes it for good");
                return status;
            }
            tx.commit();
        }
        status = moveTree(db, *coll, target, progress);
    }
    return status < 0 ? status : 0;
}
