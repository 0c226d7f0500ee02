#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/catalogue_rows.h"
#include "server/vault.h"

class ByteSource;
class Db;
class Session;
struct KeyValPair;
struct ServerConfig;

// The storage resource a new replica goes to: a plain resource, or a member
// of the resource group that was asked for.
struct StorageChoice {
    ResourceRow resource;
    std::string group;  // "" unless chosen through a resource group
};

// Resolves a resource or resource group name ("" = the server's default).
// For a group, the first member not in `exclude` is taken.
int chooseStorage(Db& db, const ServerConfig& config, const std::string& name, StorageChoice& out,
                  const std::vector<std::string>& exclude = {});

// The resource of new content for a path: the one "destRescName" names, else
// the replaced replica's ("replNum", or the good one), else "defRescName",
// else the server's default.
int storageForContent(Session& session, const KeyValPair& options, const std::vector<ReplicaRow>& replicas,
                      StorageChoice& storage);

Vault vaultOf(const ResourceRow& resource);
// Whether this server holds the resource's vault: its host is the server's.
// A server never reads or writes the vault of a resource of another host.
bool holdsResource(const ServerConfig& config, const ResourceRow& resource);

// Opens a replica's vault file for reading (no link is followed).
int openReplicaFile(Db& db, const ReplicaRow& replica, int& fd);

// The replica to serve: the first good one that "replNum" or "rescName" (when
// given) select. A stale replica is chosen only when the object has no good
// one. Nothing when the choice matches no usable replica.
std::optional<ReplicaRow> chooseReplica(const std::vector<ReplicaRow>& replicas, const KeyValPair& options);

// What a get or copy reads: a file of a mounted collection, or the chosen
// replica of a data object (links followed), with read permission checked.
struct ReadSource {
    int fd = -1;
    std::int64_t size = 0;
    std::string checksum;  // known checksum of the bytes ("" when none)
    // A replica whose resource is on another host: fd stays -1, and the
    // server of remoteHost serves replica replNum of resolvedPath.
    std::string remoteHost;
    std::string resolvedPath;
    int replNum = -1;
};
int openReadSource(Session& session, const std::string& path, const KeyValPair& options, ReadSource& src,
                   std::string& error);

// Checks a data-object path of a request for writing: canonical path, an
// existing ordinary parent collection the client may write to, no
// collection of that name, and "forceFlag" plus write permission when the
// object exists. 0 or a status; replicas receives the existing rows.
int checkPutTarget(Session& session, const std::string& path, bool force, std::vector<ReplicaRow>& replicas,
                   std::string& error);

// CAT_NO_ACCESS_PERMISSION, with the reason in error, while a collection is
// being removed (removed, as collectionUnderRemoval finds it; "" for none):
// what would be added then would go with it.
int refuseRemoved(const std::string& removed, std::string& error);

// New content for a logical path, already in a vault file, to be made the
// object's (or the chosen replica's) content in one transaction.
struct NewContent {
    std::string path;
    StorageChoice storage;
    std::string vaultRel;  // where the committed file lies in the vault
    std::int64_t size = 0;
    std::string checksum;
    std::string dataType;
    int createMode = 0;
    bool force = false;
    std::string replNum;  // "" or the replica to replace
    bool allReplicas = false;  // "all": every other replica gets the content too, instead of going stale
};

// Registers content; on failure the new vault file is removed. unused
// receives the replicas whose files the object no longer uses once the
// catalogue has committed: the caller removes them (removeReplicaFile).
int registerContent(Session& session, const NewContent& content, std::vector<ReplicaRow>& unused,
                    std::string& error);

// The rows of registerContent written inside the caller's write transaction
// (content without allReplicas); nothing is written when it fails, and the
// caller removes the files of replaced once it has committed.
int registerInOpenTransaction(Session& session, const NewContent& content, std::vector<ReplicaRow>& replaced,
                              std::string& error);

// Compares the client's "verifyChksum"/"regChksum" values with the checksum of
// the stored bytes: USER_CHKSUM_MISMATCH when one disagrees.
int checkClientChecksum(const KeyValPair& options, const std::string& checksum, std::string& error);

// Vault path (relative) for a new file of a logical path.
int vaultPathFor(const std::string& logicalPath, std::string& rel);

// Copies every byte of a source into a new vault file of `storage`; the
// committed relative path and the MD5 are returned.
int copyIntoVault(ByteSource& source, const StorageChoice& storage, const std::string& logicalPath, std::string& rel,
                  std::int64_t& size, std::string& checksum);

std::string dataModeText(int createMode);

// Physical paths are the server's choice: a client's "filePath" is refused
// (SYS_NO_PATH_PERMISSION) rather than written to.
int refuseClientFilePath(const KeyValPair& options, std::string& error);

// A keyword's value, "" when absent.
std::string keywordValue(const KeyValPair& options, const char* keyword);
