/*
 * Serves collections that stand for something else: a mount shows a directory of the file system,
 * a link shows another collection. findSpecialPlace splits a path into the special collection and
 * the rest below it, and the stat, open and list functions go on from there. Links are followed
 * through the catalogue by resolveLinks, while mounts are read through a Vault on the directory in
 * info1. Access is checked on the special collection first, and linked targets or rows get a check
 * of their own. A mount must also pass mountAllowed each time it is used.
 */
#include "server/names/spec_coll.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "server/access/access.h"
#include "server/access/identity.h"
#include "server/base/config.h"
#include "server/base/data_records.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/names/namespace_ops.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/vault/vault.h"

namespace {

constexpr int SPEC_COLL_PAGE = 500;

// One line of a listing. For a collection collName is its full path and dataName is empty; for a
// data object collName is the collection that holds it.
struct ListedRow {
    std::string collName;
    std::string dataName;
    long long size = 0;
    long long mtime = 0;
    int mode = 0;
};

void fillCollectionStat(const CollectionRow& coll, KoltObjStat& st) {
    st.objType = 2;
    setSlot(st.dataId, std::to_string(coll.id));
    setSlot(st.ownerName, coll.owner);
    setSlot(st.ownerZone, coll.ownerZone);
    setSlot(st.createTime, std::to_string(coll.createTime));
    setSlot(st.modifyTime, std::to_string(coll.modifyTime));
}

int statLinked(Db& db, const Identity& who, const SpecialPlace& place, const std::string& path, KoltObjStat& st) {
    // The link itself is described by its own catalogue row; its target is looked up only for
    // paths below it.
    if (place.rest.empty()) {
        fillCollectionStat(place.coll, st);
        return 0;
    }
    std::string target;
    int status = resolveLinks(db, path, target);
    if (status < 0) return status;
    if (auto coll = findCollection(db, target)) {
        // Read access to the link is not enough: the target needs its own, and without it the
        // answer is the same as for a missing object.
        if (!canRead(db, who, coll->id)) return USER_FILE_DOES_NOT_EXIST;
        fillCollectionStat(*coll, st);
        return 0;
    }
    auto replicas = findReplicas(db, target);
    if (replicas.empty() || !canRead(db, who, replicas.front().dataId)) return USER_FILE_DOES_NOT_EXIST;
    // The first replica with a positive replStatus wins, and the first of all serves when there is
    // none: statuses 0, 1, 1 choose the second.
    const ReplicaRow* chosen = &replicas.front();
    for (const auto& r : replicas)
        if (r.replStatus > 0) {
            chosen = &r;
            break;
        }
    st.objType = 1;
    st.objSize = chosen->size;
    st.dataMode = std::atoi(chosen->dataMode.c_str());
    setSlot(st.dataId, std::to_string(chosen->dataId));
    setSlot(st.chksum, chosen->checksum);
    setSlot(st.ownerName, chosen->owner);
    setSlot(st.ownerZone, chosen->ownerZone);
    setSlot(st.createTime, std::to_string(chosen->createTime));
    setSlot(st.modifyTime, std::to_string(chosen->modifyTime));
    return 0;
}

int statMounted(const SpecialPlace& place, KoltObjStat& st) {
    if (place.rest.empty()) {
        fillCollectionStat(place.coll, st);
        return 0;
    }
    struct stat fs;
    if (Vault(place.coll.info1).statPath(place.rest, fs) != 0) return USER_FILE_DOES_NOT_EXIST;
    // Sockets, devices and pipes in the directory are treated as if they did not exist.
    if (!S_ISREG(fs.st_mode) && !S_ISDIR(fs.st_mode)) return USER_FILE_DOES_NOT_EXIST;
    st.objType = S_ISDIR(fs.st_mode) ? 2 : 1;
    st.objSize = S_ISREG(fs.st_mode) ? fs.st_size : 0;
    // Drops the file type and keeps the permission bits: 0100644 becomes 0644, which is 420 in
    // decimal.
    st.dataMode = static_cast<int>(fs.st_mode & 07777);
    // Files in a mount have no catalogue row, so they show the owner of the mount collection.
    setSlot(st.ownerName, place.coll.owner);
    setSlot(st.ownerZone, place.coll.ownerZone);
    setSlot(st.createTime, std::to_string(fs.st_mtime));
    setSlot(st.modifyTime, std::to_string(fs.st_mtime));
    return 0;
}

void listMounted(const SpecialPlace& place, const std::string& path, bool wantColls, std::vector<ListedRow>& rows) {
    std::vector<Vault::Entry> entries;
    // A directory that cannot be listed adds no rows, which handleQuerySpecColl reports as
    // CAT_NO_ROWS_FOUND.
    if (Vault(place.coll.info1).listDir(place.rest, entries) != 0) return;
    for (const auto& e : entries) {
        if (e.isDir != wantColls) continue;
        ListedRow row;
        row.collName = wantColls ? joinPath(path, e.name) : path;
        row.dataName = wantColls ? "" : e.name;
        row.size = e.size;
        row.mtime = e.mtime;
        row.mode = e.mode;
        rows.push_back(row);
    }
}

void listLinked(Db& db, const Identity& who, const std::string& target, bool wantColls, std::vector<ListedRow>& rows) {
    if (wantColls) {
        auto s = db.prepare(
            "SELECT coll_id, coll_name, modify_ts FROM collections WHERE parent_name = ? "
            "AND coll_name <> '/' ORDER BY coll_name");
        s.bindAll(target);
        while (s.step())
            if (canRead(db, who, s.int64(0))) rows.push_back({s.text(1), "", 0, s.int64(2), 0});
        return;
    }
    auto s = db.prepare(
        "SELECT d.data_id, d.data_name, d.data_size, d.modify_ts, d.data_mode FROM data_objects d "
        "JOIN collections c ON c.coll_id = d.coll_id WHERE c.coll_name = ? ORDER BY d.data_name, d.repl_num");
    s.bindAll(target);
    std::int64_t lastId = -1;
    while (s.step()) {
        // Replicas of one object arrive next to each other, ordered by repl_num, so comparing with
        // the last id keeps one row per object, with the size and times of its lowest-numbered
        // replica.
        if (s.int64(0) == lastId) continue;
        lastId = s.int64(0);
        if (canRead(db, who, lastId))
            rows.push_back({target, s.text(1), s.int64(2), s.int64(3), std::atoi(s.text(4).c_str())});
    }
}

// Packs the values into one block of equal slots: "ab" and "abcde" give a width of 6, and the
// second value starts at byte 6. The width includes the terminating zero.
void setColumn(GenQueryOut& out, int index, int columnNumber, const std::vector<std::string>& values) {
    size_t width = 1;
    for (const auto& v : values) width = std::max(width, v.size() + 1);
    SqlResult& column = out.sqlResult[index];
    column.attriInx = columnNumber;
    column.reslen = static_cast<int>(width);
    // The zeroed memory ends each string, since the copy below leaves out the terminator. At least
    // one slot is allocated even without values.
    column.value = static_cast<char*>(std::calloc(values.size() ? values.size() : 1, width));
    for (size_t r = 0; r < values.size(); r++)
        std::memcpy(column.value + r * width, values[r].data(), values[r].size());
}

// start must be below rows.size(), which the caller checks; otherwise end - start would wrap.
GenQueryOut* pageOf(const std::vector<ListedRow>& rows, size_t start, bool wantColls) {
    size_t end = std::min(rows.size(), start + SPEC_COLL_PAGE);
    std::vector<std::string> coll, name, size, create, modify, mode;
    for (size_t i = start; i < end; i++) {
        coll.push_back(rows[i].collName);
        name.push_back(rows[i].dataName);
        size.push_back(std::to_string(rows[i].size));
        create.push_back(std::to_string(rows[i].mtime));
        modify.push_back(std::to_string(rows[i].mtime));
        mode.push_back(std::to_string(rows[i].mode));
    }
    auto* out = newRecord<GenQueryOut>();
    out->rowCnt = static_cast<int>(end - start);
    // The index of the next row, or 0 when this page is the last. With 1200 rows the pages start
    // at 0, 500 and 1000 and return 500, 1000 and 0.
    out->continueInx = end < rows.size() ? static_cast<int>(end) : 0;
    out->totalRowCount = static_cast<int>(rows.size());
    setColumn(*out, 0, 501, coll);
    out->attriCnt = 1;
    if (!wantColls) {
        setColumn(*out, 1, 403, name);
        setColumn(*out, 2, 407, size);
        setColumn(*out, 3, 419, create);
        setColumn(*out, 4, 420, modify);
        setColumn(*out, 5, 421, mode);
        out->attriCnt = 6;
    }
    return out;
}

// A mount of the server's own folder would expose its catalogue and key.
bool mountAllowed(const ServerConfig& config, const std::string& dir) {
    char real[PATH_MAX], rootReal[PATH_MAX];
    // Resolving both paths first means that a symbolic link cannot hide where a directory really
    // is. A directory that does not exist cannot be resolved and is refused.
    if (!::realpath(dir.c_str(), real) || !::realpath(config.root.c_str(), rootReal)) return false;
    // Both directions matter: a mount above the root would contain it, and one below would show
    // part of it.
    return !isSameOrBelow(real, rootReal) && !isSameOrBelow(rootReal, real);
}

}  // namespace

// Whatever is not a mount counts as a link; this holds because findSpecialPlace selects just these
// two types.
int SpecialPlace::collClass() const { return coll.type == MOUNT_POINT_T ? MOUNTED_COLL : LINKED_COLL; }

std::optional<SpecialPlace> findSpecialPlace(Db& db, const std::string& path) {
    // The shortest match wins, so the outermost special collection decides when they are nested.
    // For "/z/l" the test compares the first 5 characters of the path with "/z/l/", so "/z/l/x"
    // matches and "/z/lx" does not. ?1 is used repeatedly but bound once.
    auto s = db.prepare(
        "SELECT coll_name FROM collections WHERE coll_type IN ('mountPoint', 'linkPoint') "
        "AND (coll_name = ?1 OR substr(?1, 1, length(coll_name) + 1) = coll_name || '/') "
        "ORDER BY length(coll_name) LIMIT 1");
    s.bindAll(path);
    if (!s.step()) return std::nullopt;
    auto coll = findCollection(db, s.text(0));
    if (!coll) return std::nullopt;
    // The extra 1 skips the slash: "/z/l/x/y" under "/z/l" leaves "x/y", and the collection itself
    // leaves "".
    SpecialPlace place{*coll, path.size() > coll->name.size() ? path.substr(coll->name.size() + 1) : ""};
    return place;
}

std::optional<SpecialPlace> findSeenSpecialPlace(Db& db, const ServerConfig& config, const Identity& who,
                                                 const std::string& path) {
    auto place = findSpecialPlace(db, path);
    // An unseen place looks the same to the caller as no special place at all.
    if (place && !canSeeCollection(db, config, who, place->coll.id, place->coll.name)) return std::nullopt;
    return place;
}

int resolveLinks(Db& db, const std::string& path, std::string& resolved) {
    resolved = path;
    // A link may lead to another link, so the result is looked up again until it is outside any
    // link. With "/z/l" linked to "/z/d", "/z/l/x" becomes "/z/d/x". The limit ends the loop for
    // links that lead back to each other.
    for (int depth = 0; depth < MAX_LINK_DEPTH; depth++) {
        auto place = findSpecialPlace(db, resolved);
        if (!place || place->collClass() != LINKED_COLL) return 0;
        resolved = place->rest.empty() ? place->coll.info1 : joinPath(place->coll.info1, place->rest);
    }
    return SYS_SPEC_COLL_OBJ_NOT_EXIST;
}

void fillSpecColl(const SpecialPlace& place, const std::string& path, SpecColl& out) {
    // Clears the record so that slots not set below, such as the resource of a link, do not hold
    // old bytes.
    std::memset(&out, 0, sizeof out);
    out.collClass = place.collClass();
    setSlot(out.collection, place.coll.name);
    if (out.collClass == LINKED_COLL) {
        // Goes one link further only; resolveLinks is what follows a whole chain.
        setSlot(out.objPath, place.rest.empty() ? place.coll.info1 : joinPath(place.coll.info1, place.rest));
        setSlot(out.phyPath, place.coll.info1);
    } else {
        setSlot(out.objPath, path);
        setSlot(out.resource, place.coll.info2);
        setSlot(out.phyPath, place.rest.empty() ? place.coll.info1 : place.coll.info1 + "/" + place.rest);
    }
}

int statSpecialPath(Session& session, const std::string& path, KoltObjStat** out) {
    Db& db = session.catalogue().db();
    auto place = findSpecialPlace(db, path);
    // 1 means an ordinary path, distinct from 0 for a filled record and from a negative error;
    // *out is set only with 0.
    if (!place) return 1;
    if (!canRead(db, session.identity(), place->coll.id)) return USER_FILE_DOES_NOT_EXIST;
    if (place->collClass() == MOUNTED_COLL && !mountAllowed(session.config(), place->coll.info1))
        return SYS_INVALID_FILE_PATH;
    auto* st = newRecord<KoltObjStat>();
    int status = place->collClass() == LINKED_COLL ? statLinked(db, session.identity(), *place, path, *st)
                                                   : statMounted(*place, *st);
    if (status < 0) {
        // The record has not been handed over yet, so it must be released here.
        freeKoltObjStat(st);
        return status;
    }
    st->specColl = newRecord<SpecColl>();
    fillSpecColl(*place, path, *st->specColl);
    *out = st;
    return 0;
}

int openMountedFile(Session& session, const SpecialPlace& place, int& fd, long long& size) {
    Db& db = session.catalogue().db();
    // An empty rest names the mount itself, which is a directory and cannot be opened as a file.
    if (!canRead(db, session.identity(), place.coll.id) || place.rest.empty()) return USER_FILE_DOES_NOT_EXIST;
    if (!mountAllowed(session.config(), place.coll.info1)) return SYS_INVALID_FILE_PATH;
    int status = Vault(place.coll.info1).openForRead(place.rest, fd);
    // Other failures are all given as a missing file, so the reason from the file system does not
    // reach the caller. After 0 the open fd is the caller's.
    if (status < 0) return status == SYS_INVALID_FILE_PATH ? status : USER_FILE_DOES_NOT_EXIST;
    struct stat st;
    ::fstat(fd, &st);
    size = st.st_size;
    return 0;
}

int handleQuerySpecColl(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto* inp = static_cast<DataObjInp*>(request.inRecord);
    std::string path;
    if (normaliseLogicalPath(slotText(inp->objPath), path) < 0) return USER_INPUT_PATH_ERR;
    Db& db = session.catalogue().db();
    auto place = findSpecialPlace(db, path);
    if (!place || !canRead(db, session.identity(), place->coll.id)) {
        reply.addError("not a special collection: " + path);
        return CAT_UNKNOWN_COLLECTION;
    }
    const char* sel = getValByKey(&inp->condInput, SEL_OBJ_TYPE_KW);
    // A missing keyword, or any value other than "collection", lists data objects.
    bool wantColls = sel && std::string(sel) == "collection";
    std::vector<ListedRow> rows;
    if (place->collClass() == LINKED_COLL) {
        std::string target;
        int status = resolveLinks(db, path, target);
        if (status < 0) return status;
        listLinked(db, session.identity(), target, wantColls, rows);
    } else {
        if (!mountAllowed(session.config(), place->coll.info1)) return SYS_INVALID_FILE_PATH;
        listMounted(*place, path, wantColls, rows);
    }
    // openFlags carries the continueInx of the previous page. The listing is built anew for each
    // request, so the index counts in the current rows; zero or a negative value starts from the
    // beginning.
    size_t start = inp->openFlags > 0 ? static_cast<size_t>(inp->openFlags) : 0;
    // Covers an empty listing as well as a start past the end, and keeps the precondition of
    // pageOf.
    if (start >= rows.size()) return CAT_NO_ROWS_FOUND;
    reply.setOutput(pageOf(rows, start, wantColls), freeGenQueryOut);
    return 0;
}
