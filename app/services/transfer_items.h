#pragma once

#include <functional>
#include <string>

#include "core/conn.h"
#include "ops/item_walk.h"

// The pieces of a transfer that a caller spreads over several connections:
// the walks of the transfer utilities (ops/item_walk.h) that hand out the
// files of a tree one by one, in walk order, and the move of one handed-out
// file on any logged-in connection.

// Checksum options of a transfer.
struct TransferChecks {
    bool verify = false;            // register the MD5 and compare it with the local file's
    bool registerChecksum = false;  // register the MD5 only
};

struct koltArgs;
// Sets the put checksum flags of the utilities' option record.
void setChecksumFlags(const TransferChecks& checks, koltArgs& args);

// Receives each file of a walk; false stops the walk.
using TransferItemSink = std::function<bool(const TransferItem&)>;

// Walks a local file, or a local folder that is to become targetColl/<folder name>: creates
// each collection on conn, then hands out the regular files below it. The
// result follows the upload walk (the last failure, per-entry failures
// logged as it logs them).
int nimboWinWalkUploadFolder(ClientConn* conn, const std::string& localDir, const std::string& targetColl,
                             const TransferItemSink& sink);

// Walks a data object, or with recursive a collection that is to become
// localDir/<collection name>: creates each local folder, then hands out the
// data objects in it. A localDir that does not exist is the target itself
// (a data object's file, or the collection's folder, created).
int nimboWinWalkDownloadCollection(ClientConn* conn, const std::string& srcPath, const std::string& localDir,
                                   bool recursive, const TransferItemSink& sink);

// Uploads one file to item.objPath (one request for files below the inline
// limit). Failures are logged as the upload utility logs a failed source or
// walk entry.
int nimboWinPutItem(ClientConn* conn, const std::string& rescName, const TransferItem& item, bool overwrite,
                    const TransferChecks& checks);
// Downloads item.objPath to item.localPath.
int nimboWinGetItem(ClientConn* conn, const TransferItem& item, bool overwrite, bool verify);

// Server-side copies and replicas, spread the same way: the walks create
// each target collection before handing out the objects in it (cp walks a
// source into targetColl as the copy utility does; repl walks a source in
// place), and each object is copied or replicated on its own.
int nimboWinWalkCopy(ClientConn* conn, const std::string& srcPath, const std::string& targetColl,
                     const TransferItemSink& sink);
int nimboWinWalkReplicate(ClientConn* conn, const std::string& srcPath, const TransferItemSink& sink);
int nimboWinCopyItem(ClientConn* conn, const std::string& rescName, const TransferItem& item, bool overwrite);
// An object that already has a copy in the resource counts as done.
int nimboWinReplicateItem(ClientConn* conn, const std::string& rescName, const TransferItem& item);
