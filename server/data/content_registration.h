#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/catalogue/catalogue_rows.h"
#include "server/data/storage_choice.h"

class Session;
struct KeyValPair;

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
    std::string replNum;       // "" or the replica to replace
    bool allReplicas = false;  // "all": every other replica gets the content too, instead of going stale
};

// Registers content; on failure the new vault file is removed. unused
// receives the replicas whose files the object no longer uses once the
// catalogue has committed: the caller removes them (removeReplicaFile).
int registerContent(Session& session, const NewContent& content, std::vector<ReplicaRow>& unused, std::string& error);

// The rows of registerContent written inside the caller's write transaction
// (content without allReplicas); nothing is written when it fails, and the
// caller removes the files of replaced once it has committed.
int registerInOpenTransaction(Session& session, const NewContent& content, std::vector<ReplicaRow>& replaced,
                              std::string& error);

// Compares the client's "verifyChksum"/"regChksum" values with the checksum of
// the stored bytes: USER_CHKSUM_MISMATCH when one disagrees.
int checkClientChecksum(const KeyValPair& options, const std::string& checksum, std::string& error);
