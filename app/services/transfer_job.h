#pragma once

#include <string>
#include <vector>

#include "core/conn.h"
#include "ops/item_walk.h"

// One transfer the user asked for, as it runs on a connection of its own:
// an upload of a local file or folder, a download of a data object or
// collection, a copy of one into a collection, or a replica of one.

enum class TransferKind { Upload, Download, Copy, Replicate };

struct TransferJob {
    TransferKind kind = TransferKind::Upload;
    // A local file or folder (upload), else a data object or collection.
    std::string source;
    // The collection it goes into (upload, copy), the local folder
    // (download); empty for a replica.
    std::string target;
    std::string resource;
    // A download without it merges a collection with a folder there: the
    // local files that exist are left as they are.
    bool overwrite = false;
};

// The name the job goes by: the source's last part.
std::string transferName(const TransferJob& job);
// The collections whose listings the job may change on the server (none for
// a download): the target, or for a replica the source (when it is a
// collection) and the source's collection.
std::vector<std::string> changedCollections(const TransferJob& job);
// The collection that holds the job's server side: the target of an upload
// or copy, the source's collection for a download or replica.
std::string containingCollection(const TransferJob& job);

// Runs the job on conn (an upload may move it to another server; conn then
// holds the new connection). The status of the services it calls. A
// download that merges names in kept the local files it left.
int runTransferJob(ClientConn*& conn, const TransferJob& job, std::vector<TransferItem>& kept);
