/*
 * Turns a request path into the id of a collection or data object, trying the collection first
 * unless kind is 'd'. Something invisible gets the same status as something absent, so its
 * existence is not revealed.
 */
#include "server/names/object_ref.h"

#include "core/error_codes.h"
#include "server/access/access.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue_rows.h"
#include "server/names/namespace_ops.h"

int resolveObject(Db& db, const ServerConfig& config, const Identity& who, const std::string& rawPath, char kind,
                  ObjectRef& out) {
    out = ObjectRef{};
    if (normaliseLogicalPath(rawPath, out.path) < 0) return USER_INPUT_PATH_ERR;
    if (kind != 'd') {
        if (auto coll = findCollection(db, out.path)) {
            // With kind 0 an invisible collection ends the search here, without trying data
            // objects.
            if (!canSeeCollection(db, config, who, coll->id, out.path))
                return kind == 'c' ? CAT_UNKNOWN_COLLECTION : CAT_UNKNOWN_FILE;
            out.isCollection = true;
            out.id = coll->id;
            return 0;
        }
        if (kind == 'c') return CAT_UNKNOWN_COLLECTION;
    }
    auto replicas = findReplicas(db, out.path);
    if (replicas.empty() || !canRead(db, who, replicas.front().dataId)) return CAT_UNKNOWN_FILE;
    out.id = replicas.front().dataId;
    return 0;
}
