/*
 * Changes the metadata and the permissions of one catalogue object. Both handlers check their
 * plain arguments first, then open a transaction on the path, resolve the object, test the
 * caller's rights and write. The rights are tested inside the same transaction as the write, and a
 * refusal returns before the commit. Metadata needs write access, while permissions need
 * ownership. registerMetaAclHandlers ties the two handlers to their API numbers.
 */
#include "server/api/meta_acl_handlers.h"

#include <string>
#include <vector>

#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/records.h"
#include "server/access/access.h"
#include "server/base/config.h"
#include "server/base/logical_path.h"
#include "server/base/record_text.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"
#include "server/names/namespace_ops.h"
#include "server/names/object_ref.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"

namespace {

// Counted in bytes and applied to attribute, value and unit separately, so UTF-8 text with
// multi-byte characters reaches it with fewer characters.
constexpr size_t kMaxMetaText = 2700;

// The path a change of metadata or permissions is about, for its write
// transaction; none when it is not a valid path (the change then fails).
std::vector<std::string> changedPath(const std::string& rawPath) {
    std::string path;
    if (normaliseLogicalPath(rawPath, path) < 0) return {};
    return {path};
}

int modAvu(Session& session, const ApiRequest& request, ApiReply& reply) {
    const auto* in = static_cast<const ModAVUMetadataInp*>(request.inRecord);
    const std::string op = pointerText(in->arg0), kindFlag = pointerText(in->arg1), path = pointerText(in->arg2);
    const std::string attr = pointerText(in->arg3), value = pointerText(in->arg4), unit = pointerText(in->arg5);
    if (op != "add" && op != "rm") return CAT_INVALID_ARGUMENT;
    // Both -c and -C give 'c' and -d gives 'd'. Any other flag leaves 0 and is refused, although
    // modAccess passes 0 to resolveObject on purpose, having no kind to ask for.
    char kind = kindFlag == "-c" || kindFlag == "-C" ? 'c' : kindFlag == "-d" ? 'd' : 0;
    if (kind == 0) return CAT_INVALID_ARGUMENT;
    if (attr.empty() || value.empty()) {
        reply.addError("attribute and value must not be empty");
        return CAT_INVALID_ARGUMENT;
    }
    // The unit may be empty, unlike attribute and value, but it shares their length limit.
    if (attr.size() > kMaxMetaText || value.size() > kMaxMetaText || unit.size() > kMaxMetaText)
        return USER_STRLEN_TOOLONG;
    Db& db = session.catalogue().db();
    Transaction tx(db, changedPath(path));
    ObjectRef obj;
    int status = resolveObject(db, session.config(), session.identity(), path, kind, obj);
    if (status < 0) return status;
    if (!canWrite(db, session.identity(), obj.id)) return CAT_NO_ACCESS_PERMISSION;
    // All four columns must match, so "size"/"10"/"cm" and "size"/"10"/"mm" are two separate
    // entries on one object, and removing one leaves the other.
    auto existing = db.prepare(
        "SELECT meta_id FROM metadata WHERE object_id = ? AND attr_name = ? AND attr_value = ? AND attr_unit = ?");
    existing.bindAll(obj.id, attr, value, unit);
    const bool present = existing.step();
    if (op == "add") {
        if (present) return CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME;
        const std::int64_t now = catalogueNow();
        db.prepare(
              "INSERT INTO metadata(object_id, attr_name, attr_value, attr_unit, create_ts, modify_ts) "
              "VALUES(?,?,?,?,?,?)")
            .bindAll(obj.id, attr, value, unit, now, now)
            .run();
    } else {
        if (!present) return CAT_SUCCESS_BUT_WITH_NO_INFO;
        // The step above left the statement on the matching row, so its meta_id can be read here
        // without a second lookup.
        db.prepare("DELETE FROM metadata WHERE meta_id = ?").bindAll(existing.int64(0)).run();
    }
    tx.commit();
    return 0;
}

int modAccess(Session& session, const ApiRequest& request, ApiReply& reply) {
    const auto* in = static_cast<const modAccessControlInp*>(request.inRecord);
    AccessLevel level;
    if (!parseAccessLevel(pointerText(in->accessLevel), level)) {
        reply.addError("unknown permission: " + pointerText(in->accessLevel));
        return CAT_INVALID_ARGUMENT;
    }
    const ServerConfig& config = session.config();
    const Identity& who = session.identity();
    // An empty zone means the local one. A user of any other zone is refused.
    const std::string zone = pointerText(in->zone).empty() ? config.zone : pointerText(in->zone);
    if (zone != config.zone) return CAT_INVALID_ZONE;
    Db& db = session.catalogue().db();
    Transaction tx(db, changedPath(pointerText(in->path)));
    auto principal = findUser(db, pointerText(in->userName), zone);
    if (!principal) return CAT_INVALID_USER;
    ObjectRef obj;
    int status = resolveObject(db, config, who, pointerText(in->path), 0, obj);
    if (status < 0) return status;
    if (!isOwner(db, who, obj.id)) return CAT_NO_ACCESS_PERMISSION;
    // The root has no parent collection, so the parent rule below is skipped for it.
    auto parent = obj.path == "/" ? std::nullopt : findCollection(db, parentPath(obj.path));
    if (parent && !mayLowerAccess(db, who, parent->id, principal->id, level)) {
        reply.addError("the owners of " + parent->name + " keep own on what is in it");
        return CAT_NO_ACCESS_PERMISSION;
    }
    setAccess(db, obj.id, principal->id, level);
    // The flag has no effect on a data object. Entries below the collection that the caller does
    // not own are skipped without an error, and the rest is committed together with the change to
    // the collection itself.
    if (in->recursiveFlag && obj.isCollection)
        for (std::int64_t id : treeObjectIds(db, obj.path))
            if (isOwner(db, who, id)) setAccess(db, id, principal->id, level);
    tx.commit();
    return 0;
}

}  // namespace

void registerMetaAclHandlers(Dispatcher& dispatcher) {
    dispatcher.add(MOD_AVU_METADATA_AN, modAvu);
    dispatcher.add(MOD_ACCESS_CONTROL_AN, modAccess);
}
