/*
 * Reads or removes the file of one replica, wherever its resource lives. Both functions look up
 * the resource's row and use the vault directly when this host holds it, or else ask the server of
 * its host.
 */
#include "server/zone/replica_access.h"

#include "core/error_codes.h"
#include "server/base/byte_source.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"
#include "server/data/read_source.h"
#include "server/data/storage_choice.h"
#include "server/request/session.h"
#include "server/vault/vault.h"
#include "server/zone/remote_data.h"

int openReplicaSource(Session& session, const std::string& path, const ReplicaRow& replica,
                      std::unique_ptr<ByteSource>& source, std::string& error) {
    Db& db = session.catalogue().db();
    auto resource = findResource(db, replica.rescName);
    // A resource without a row goes on to openReplicaFile, whose status then decides.
    if (resource && !holdsResource(session.config(), *resource))
        return openRemoteReplica(session, resource->location, path, replica.replNum, replica.size, source, error);
    int fd = -1;
    int status = openReplicaFile(db, replica, fd);
    if (status < 0) {
        error = "the vault file of " + path + " cannot be read";
        return status;
    }
    source = std::make_unique<OwnedFileSource>(fd);
    return 0;
}

// Returns nothing, so a caller does not learn whether the file is gone.
void removeReplicaFile(Session& session, const ReplicaRow& replica) {
    auto resource = findResource(session.catalogue().db(), replica.rescName);
    if (!resource) return;
    if (!holdsResource(session.config(), *resource)) {
        removeRemoteVaultFile(session, *resource, replica.physicalPath);
        return;
    }
    Vault vault = vaultOf(*resource);
    std::string rel;
    // A path that relativeOf does not accept is left alone.
    if (vault.relativeOf(replica.physicalPath, rel) == 0) vault.removeFile(rel);
}
