#include "services/manage.h"

#include <string>

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/pack.h"
#include "core/path_text.h"
#include "ops/cp_util.h"
#include "ops/mv_util.h"
#include "ops/repl_util.h"
#include "ops/rm_util.h"
#include "services/helpers.h"
#include "services/util_paths.h"

namespace {

// The env and options of a call that writes to a resource, collections
// recursively; destRescText borrows rescName's text for the call.
int makeResourceCall(const ClientConn* conn, const std::string& rescName, koltEnv* env, koltArgs* args) {
    *args = koltArgs{};
    // Set after the reset above, which also discards any option the caller stored earlier.
    args->recurseFlag = 1;
    args->destRescFlag = 1;
    args->destRescText = rescName.c_str();
    // Fails when the resource name does not fit the environment, so callers check the result
    // before going on.
    return makeEnvWithResource(conn, rescName, env);
}

}  // namespace

int nimboWinCreateCollection(ClientConn* conn, const std::string& collPath) {
    if (collPath.size() >= MAX_NAME_LEN) return USER_STRLEN_TOOLONG;
    return mkColl(conn, collPath.c_str());
}

int nimboWinDeleteCollection(ClientConn* conn, const std::string& collPath, bool permanent, bool recursive) {
    // Must come before the options are built, because the force flag below depends on it.
    if (nimboWinPathInTrash(collPath)) permanent = true;
    CollInpNew collInp{};
    // Nothing has been added to the option list yet, so this early return has nothing to clear.
    if (rstrcpy(collInp.collName, collPath.c_str(), MAX_NAME_LEN) == nullptr) return USER_STRLEN_TOOLONG;
    int status = 0;
    if (permanent) status = addKeyVal(&collInp.condInput, FORCE_FLAG_KW, "");
    if (status >= 0 && recursive) status = addKeyVal(&collInp.condInput, RECURSIVE_OPR_KW, "");
    // Skipped if an option could not be added; otherwise the delete would run without the force or
    // recursive flag that was asked for.
    if (status >= 0) status = rmCollWithStatusLoop(conn, &collInp, 0);
    // Reached on success and failure alike, so the added options are released on both paths.
    clearKeyVal(&collInp.condInput);
    return status;
}

int nimboWinDeleteDataobj(ClientConn* conn, const std::string& shownPath, const std::string& fullPath, int replNum,
                          bool permanent) {
    koltEnv env;
    nimboWinMakeEnv(conn, &env);
    // The decision uses the full path, since the shown path is only the name presented to the
    // user.
    if (nimboWinPathInTrash(fullPath)) permanent = true;
    koltArgs args{};
    args.forceFlag = permanent ? 1 : 0;
    // Declared outside the block below because the options keep a pointer to its text until rmUtil
    // returns.
    const std::string replNumText = std::to_string(replNum);
    // Replica 0 is a valid choice; any negative number leaves the flag unset, so no single replica
    // is selected.
    if (replNum >= 0) {
        args.replNumFlag = 1;
        args.replNumText = replNumText.c_str();
    }
    UtilPaths paths;
    int status = paths.addSource(shownPath, fullPath);
    if (status < 0) return status;
    return rmUtil(conn, &env, &args, paths.get());
}

int nimboWinRenameCollection(ClientConn* conn, const std::string& oldPath, const std::string& newPath) {
    DataObjCopyInp renameInp{};
    if (rstrcpy(renameInp.src.objPath, oldPath.c_str(), MAX_NAME_LEN) == nullptr ||
        rstrcpy(renameInp.dest.objPath, newPath.c_str(), MAX_NAME_LEN) == nullptr)
        return USER_STRLEN_TOOLONG;
    // Both ends carry the operation type that marks this as a collection rename; data objects go
    // through mvUtil instead.
    renameInp.src.oprType = RENAME_COLL;
    renameInp.dest.oprType = RENAME_COLL;
    return rcDataObjRename(conn, &renameInp);
}

// Renames on the exact path, never through the move utility: that reads a
// sibling collection of the new name as the target folder and moves the
// object into it.
int nimboWinRenameDataobj(ClientConn* conn, const std::string& parentColl, const std::string& oldName,
                          const std::string& newName) {
    DataObjCopyInp renameInp{};
    if (rstrcpy(renameInp.src.objPath, joinPath(parentColl, oldName).c_str(), MAX_NAME_LEN) == nullptr ||
        rstrcpy(renameInp.dest.objPath, joinPath(parentColl, newName).c_str(), MAX_NAME_LEN) == nullptr)
        return USER_STRLEN_TOOLONG;
    renameInp.src.oprType = RENAME_DATA_OBJ;
    renameInp.dest.oprType = RENAME_DATA_OBJ;
    return rcDataObjRename(conn, &renameInp);
}

int nimboWinPasteMove(ClientConn* conn, const std::string& targetColl, const std::vector<std::string>& srcPaths) {
    koltEnv env;
    nimboWinMakeEnv(conn, &env);
    koltArgs args{};
    // Lets collections among the sources move with their contents; nimboWinRenameDataobj leaves it
    // unset because it handles a single object.
    args.recurseFlag = 1;
    UtilPaths paths;
    int status = paths.addSources(srcPaths);
    if (status >= 0) status = paths.setDestination(targetColl, targetColl);
    // One source or destination that cannot be added stops the whole request, so no part of the
    // list is moved.
    if (status < 0) return status;
    return mvUtil(conn, &env, &args, paths.get());
}

int nimboWinPasteCopy(ClientConn* conn, const std::string& rescName, const std::string& targetColl,
                      const std::vector<std::string>& srcPaths, bool overwrite) {
    koltEnv env;
    koltArgs args;
    int status = makeResourceCall(conn, rescName, &env, &args);
    if (status < 0) return status;
    // Has to follow makeResourceCall, which resets the options and would erase the flag.
    args.forceFlag = overwrite ? 1 : 0;
    UtilPaths paths;
    status = paths.addSources(srcPaths);
    if (status >= 0) status = paths.setDestination(targetColl, targetColl);
    if (status < 0) return status;
    return cpUtil(conn, &env, &args, paths.get());
}

int nimboWinReplicate(ClientConn* conn, const std::vector<std::string>& srcPaths, const std::string& rescName) {
    koltEnv env;
    koltArgs args;
    int status = makeResourceCall(conn, rescName, &env, &args);
    if (status < 0) return status;
    UtilPaths paths;
    // No destination path is set: the target is the resource held in the options and the
    // environment.
    status = paths.addSources(srcPaths);
    if (status < 0) return status;
    return replUtil(conn, &env, &args, paths.get());
}
