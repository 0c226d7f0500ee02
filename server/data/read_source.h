#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/catalogue/catalogue_rows.h"

class Db;
class Session;
struct KeyValPair;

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
