/*
 * Decides whether a client may write a data object at a path, and refuses other requests that
 * would add content where none may go. checkNewObjectName() does the main work from one set of
 * facts about the name, and checkPutTarget() is the same check without the parent's id. The order
 * of its tests matters: what the user may not see is first turned into something missing, so that
 * later answers do not reveal it. Each refusal returns a status and puts its reason in error.
 */
#include "server/data/put_checks.h"

#include "core/error_codes.h"
#include "core/keywords.h"
#include "server/access/access.h"
#include "server/access/identity.h"
#include "server/base/config.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/data/request_options.h"
#include "server/names/namespace_ops.h"
#include "server/names/new_name_facts.h"
#include "server/names/spec_coll.h"
#include "server/request/session.h"

// checkPutTarget, also giving the id of the parent collection when the put may go on.
int checkNewObjectName(Session& session, const std::string& path, bool force, std::vector<ReplicaRow>& replicas,
                       std::int64_t& parentId, std::string& error) {
    if (path.size() > kMaxPathBytes) {
        error = "a path of " + std::to_string(path.size()) + " bytes is longer than the " +
                std::to_string(kMaxPathBytes) + " a request can name";
        return USER_PATH_EXCEEDS_MAX;
    }
    Db& db = session.catalogue().db();
    const ServerConfig& config = session.config();
    const Identity& who = session.identity();
    NewNameFacts facts = readNewNameFacts(db, who, path);
    auto& parent = facts.parent;
    // Taken before parent may be reset below; a parent that is reset was not writable, so the
    // value still holds.
    const bool mayWriteParent = parent && parent->access >= AccessLevel::Write;
    // A parent the user may neither see nor write answers as a missing one.
    if (parent && !mayWriteParent && !isHomeCollection(config, parent->name) && parent->access < AccessLevel::Read)
        parent.reset();
    // Past this block parent is set and is an ordinary collection, which the code below relies on.
    if (!parent || !parent->type.empty()) {
        if (parent || findSeenSpecialPlace(db, config, who, path)) {
            error = "uploads into a special collection are not supported: " + path;
            return SYS_NOT_SUPPORTED;
        }
        error = "no collection " + parentPath(path);
        return CAT_UNKNOWN_COLLECTION;
    }
    // A collection the user may neither see nor write beside answers below
    // as a missing name does.
    if (path == "/" ||
        (facts.collectionId && (mayWriteParent || canSeeCollection(db, config, who, *facts.collectionId, path)))) {
        error = path + " is a collection";
        return CAT_NAME_EXISTS_AS_COLLECTION;
    }
    // Up to here the caller's replicas are untouched; from here they hold the rows found, also
    // when a later check refuses the put.
    replicas = std::move(facts.replicas);
    // So does an object the user may neither read nor write beside.
    if (!replicas.empty() && !mayWriteParent && !canRead(db, who, replicas.front().dataId)) replicas.clear();
    // An object hidden just above lands here as well, and so gets the same answer as a name that
    // does not exist.
    if (replicas.empty() && !mayWriteParent) {
        error = "no write permission on " + parent->name;
        return CAT_NO_ACCESS_PERMISSION;
    }
    // For an existing object its own permission decides: a user who may write it can overwrite it
    // without write access to the parent, and write access to the parent alone is not enough.
    if (!replicas.empty() && !canWrite(db, who, replicas.front().dataId)) {
        error = "no write permission on " + path;
        return CAT_NO_ACCESS_PERMISSION;
    }
    // Comes after the permission check, so the hint about forceFlag reaches only users who could
    // overwrite.
    if (!replicas.empty() && !force) {
        error = path + " exists; overwriting needs forceFlag";
        return OVERWITE_WITHOUT_FORCE_FLAG;
    }
    parentId = parent->id;
    return refuseRemoved(parent->underRemoval, error);
}

int checkPutTarget(Session& session, const std::string& path, bool force, std::vector<ReplicaRow>& replicas,
                   std::string& error) {
    std::int64_t parentId = 0;
    return checkNewObjectName(session, path, force, replicas, parentId, error);
}

int refuseRemoved(const std::string& removed, std::string& error) {
    if (removed.empty()) return 0;
    error = removed + " is being removed: nothing can be added to it";
    return CAT_NO_ACCESS_PERMISSION;
}

int refuseClientFilePath(const KeyValPair& options, std::string& error) {
    // An absent keyword and an empty value both read as "", and both pass.
    if (keywordValue(options, FILE_PATH_KW).empty()) return 0;
    error = "the server chooses physical paths; filePath is not accepted";
    return SYS_NO_PATH_PERMISSION;
}
