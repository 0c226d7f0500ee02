/*
 * Finds the bytes behind a logical path and opens them for reading. openReadSource() follows links
 * first, then takes either a file of a mounted collection or a replica picked by chooseReplica()
 * and opened by openReplicaFile(). When the replica's resource belongs to another host, it opens
 * nothing and fills in where to read instead. ReadSource does not close its descriptor, so the
 * caller has to.
 */
#include "server/data/read_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "server/access/access.h"
#include "server/access/identity.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/data/storage_choice.h"
#include "server/names/namespace_ops.h"
#include "server/names/spec_coll.h"
#include "server/request/session.h"
#include "server/vault/vault.h"

namespace {

constexpr int OPEN_ATTEMPTS = 3;

}  // namespace

int openReplicaFile(Db& db, const ReplicaRow& replica, int& fd) {
    auto resource = findResource(db, replica.rescName);
    if (!resource) return SYS_RESC_DOES_NOT_EXIST;
    Vault vault = vaultOf(*resource);
    std::string rel;
    int status = vault.relativeOf(replica.physicalPath, rel);
    if (status < 0) return status;
    return vault.openForRead(rel, fd);
}

std::optional<ReplicaRow> chooseReplica(const std::vector<ReplicaRow>& replicas, const KeyValPair& options) {
    const char* replNum = getValByKey(&options, REPL_NUM_KW);
    const char* resc = getValByKey(&options, RESC_NAME_KW);
    auto wanted = [&](const ReplicaRow& r) {
        // replNum wins when both options are given, and an empty value counts as absent. The
        // numbers are compared as text, so "01" does not select replica 1.
        if (replNum && *replNum) return std::to_string(r.replNum) == replNum;
        if (resc && *resc) return r.rescName == resc || r.rescGroup == resc;
        return true;
    };
    // Looks at all replicas, not just the wanted ones. With a good replica on A and a stale one on
    // B, asking for B gives nothing, not the stale data.
    bool anyGood = std::any_of(replicas.begin(), replicas.end(), isGood);
    for (const auto& r : replicas)
        if (wanted(r) && isGood(r)) return r;
    // A stale replica only when no good one exists at all.
    for (const auto& r : replicas)
        if (wanted(r) && !anyGood) return r;
    return std::nullopt;
}

int openReadSource(Session& session, const std::string& path, const KeyValPair& options, ReadSource& src,
                   std::string& error) {
    Db& db = session.catalogue().db();
    std::string resolved = path;
    int status = 0;
    auto place = findSeenSpecialPlace(db, session.config(), session.identity(), path);
    if (place && place->collClass() == LINKED_COLL) {
        status = resolveLinks(db, path, resolved);
        if (status < 0) return status;
        // The link may lead into a mounted collection, so the place is looked up again for the
        // resolved path.
        place = findSpecialPlace(db, resolved);
    }
    if (place && place->collClass() == MOUNTED_COLL) {
        long long size = 0;
        status = openMountedFile(session, *place, src.fd, size);
        src.size = size;
        return status;
    }
    // A concurrent overwrite may replace the file between the catalogue
    // read and the open: read the catalogue again then.
    std::optional<ReplicaRow> chosen;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; attempt++) {
        // Rows and permission are read afresh on each attempt, so a retry works with the file path
        // that the overwrite left in the catalogue.
        auto replicas = findReplicas(db, resolved);
        if (replicas.empty() || !canRead(db, session.identity(), replicas.front().dataId)) {
            error = "no data object " + path;
            // Looked up only when there are no rows: an object the user may not read answers just
            // like a missing one, and so does a collection the user cannot see.
            auto coll = replicas.empty() ? findCollection(db, resolved) : std::nullopt;
            const bool seen = coll && canSeeCollection(db, session.config(), session.identity(), coll->id, resolved);
            return seen ? SYS_PATH_IS_NOT_A_FILE : USER_FILE_DOES_NOT_EXIST;
        }
        chosen = chooseReplica(replicas, options);
        if (!chosen) {
            error = "no such replica of " + path;
            return SYS_COPY_NOT_EXIST_IN_RESC;
        }
        auto resource = findResource(db, chosen->rescName);
        if (resource && !holdsResource(session.config(), *resource)) {
            // The file is not on this host, so size and checksum are the catalogue's. A resource
            // that was not found skips this branch and fails in openReplicaFile().
            src.remoteHost = resource->location;
            src.resolvedPath = resolved;
            src.replNum = chosen->replNum;
            src.size = chosen->size;
            src.checksum = chosen->checksum;
            return 0;
        }
        status = openReplicaFile(db, *chosen, src.fd);
        // The status carries the errno, so only a file that is gone leads to another attempt;
        // success and other errors leave the loop. After the last attempt the error stands.
        if (status != UNIX_FILE_OPEN_ERR - ENOENT) break;
    }
    if (status < 0) {
        error = "the vault file of " + path + " cannot be read";
        return status;
    }
    struct stat st;
    ::fstat(src.fd, &st);
    src.size = st.st_size;
    // The size served is that of the opened file. If the catalogue says 100 bytes and the file has
    // 120, the recorded checksum cannot belong to these bytes and is left out.
    if (st.st_size == chosen->size) src.checksum = chosen->checksum;
    return 0;
}
