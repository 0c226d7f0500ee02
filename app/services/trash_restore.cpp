/*
 * Works out where a trashed path came from, moves it back with a rename on the server, and adds up
 * what a collection tree holds. The origin is found from the text of the path alone; restoring and
 * measuring ask the server over conn and pass its first negative status back. The restore takes
 * the target path as given and does not derive it itself.
 */
#include "services/trash_restore.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/opr_types.h"
#include "core/pack.h"
#include "core/path_text.h"
#include "services/browse.h"
#include "services/manage.h"
#include "services/model.h"

namespace {

bool allDigits(const std::string& text, size_t from, size_t to) {
    // An empty range is no number, so a name that ends in a dot keeps it.
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// "name.<10 digits>" or "name.<10 digits>.<n>" back to "name".
std::string withoutTrashSuffix(const std::string& name) {
    constexpr size_t kSecondsDigits = 10;
    const size_t dot = name.rfind('.');
    // A dot at the very start is not cut at, since no name would be left.
    if (dot == std::string::npos || dot == 0 || !allDigits(name, dot + 1, name.size())) return name;
    if (name.size() - dot - 1 == kSecondsDigits) return name.substr(0, dot);
    // The last part was a number but not ten digits, so it counts as <n> only when the part before
    // it has ten: "a.txt.1700000000.3" gives "a.txt", while "report.2024" stays whole.
    const size_t before = name.rfind('.', dot - 1);
    if (before == std::string::npos || before == 0 || dot - before - 1 != kSecondsDigits ||
        !allDigits(name, before + 1, dot))
        return name;
    return name.substr(0, before);
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Climbs until it meets a collection that exists, then creates the missing ones on the way back,
// topmost first. With only "/z/home" there, "/z/home/a/b" creates "a" and then "b". A negative
// status ends it at once.
int createWayDown(ClientConn* conn, const std::string& coll) {
    int objType = 0;
    int status = nimboWinGetObjType(conn, coll, objType);
    if (status < 0 || objType == NIMBO_WIN_COLLECTION) return status;
    // The parent of "/" is "/" again, so without this test the recursion would not end.
    if (coll != "/" && (status = createWayDown(conn, parentOf(coll))) < 0) return status;
    return nimboWinCreateCollection(conn, coll);
}

}  // namespace

std::string nimboWinTrashRoot(const std::string& zone, const std::string& user) {
    return "/" + zone + "/trash/home/" + user;
}

std::string nimboWinTrashOrigin(const std::string& trashPath, const std::string& zone, const std::string& user) {
    const std::string root = nimboWinTrashRoot(zone, user);
    if (trashPath == root || !isSameOrBelow(trashPath, root)) return {};
    std::string origin = "/" + zone + "/home/" + user;
    size_t start = root.size() + 1;
    // Takes the path part by part, as a collection on the way may carry a suffix too:
    // "a.1700000000/b" below the root becomes "a/b" below the home. The last part ends at the end
    // of the text, and empty parts from doubled or trailing slashes are skipped.
    while (start <= trashPath.size()) {
        const size_t end = std::min(trashPath.find('/', start), trashPath.size());
        if (end > start) origin = joinPath(origin, withoutTrashSuffix(trashPath.substr(start, end - start)));
        start = end + 1;
    }
    return origin;
}

int nimboWinRestoreFromTrash(ClientConn* conn, const std::string& trashPath, int objType,
                             const std::string& originPath) {
    // The parents come first because the rename needs its target collection; those created here
    // stay when a later step fails.
    if (int status = createWayDown(conn, parentOf(originPath)); status < 0) return status;
    DataObjCopyInp renameInp{};
    if (rstrcpy(renameInp.src.objPath, trashPath.c_str(), MAX_NAME_LEN) == nullptr ||
        rstrcpy(renameInp.dest.objPath, originPath.c_str(), MAX_NAME_LEN) == nullptr)
        return USER_STRLEN_TOOLONG;
    const int operation = objType == NIMBO_WIN_COLLECTION ? RENAME_COLL : RENAME_DATA_OBJ;
    renameInp.src.oprType = operation;
    renameInp.dest.oprType = operation;
    return rcDataObjRename(conn, &renameInp);
}

// Walks the tree with a list of collections still to visit instead of recursion. The sums are
// added to out, which is not cleared first, and after a failure it holds what was counted until
// then.
int nimboWinMeasureTree(ClientConn* conn, const std::string& collPath, nimboWinTreeSize& out) {
    std::vector<std::string> pending{collPath};
    while (!pending.empty()) {
        const std::string coll = pending.back();
        pending.pop_back();
        std::vector<nimboWinCollection> colls;
        std::vector<nimboWinDataobj> dataobjs;
        int status = nimboWinGetChildCollections(conn, coll, colls);
        if (status >= 0) status = nimboWinGetChildDataobjs(conn, coll, dataobjs);
        if (status < 0) return status;
        // One data object has a row for each replica, so names are counted once but sizes all add
        // up: two replicas of 10 bytes make one data object and 20 bytes.
        std::set<std::string> names;
        for (const nimboWinDataobj& d : dataobjs) {
            names.insert(d.name);
            out.bytes += d.size;
        }
        out.dataobjs += static_cast<long long>(names.size());
        out.collections += static_cast<long long>(colls.size());
        for (const nimboWinCollection& c : colls) pending.push_back(c.fullPath);
    }
    return 0;
}
