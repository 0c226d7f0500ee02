#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/catalogue/catalogue_rows.h"

class Db;
class Session;
struct KeyValPair;

// Checks a data-object path of a request for writing: canonical path no
// longer than a request can name (USER_PATH_EXCEEDS_MAX), an existing
// ordinary parent collection the client may write to, no collection of
// that name, and "forceFlag" plus write permission when the object exists.
// 0 or a status; replicas receives the existing rows.
int checkPutTarget(Session& session, const std::string& path, bool force, std::vector<ReplicaRow>& replicas,
                   std::string& error);

// CAT_NO_ACCESS_PERMISSION, with the reason in error, while a collection is
// being removed (removed, as collectionUnderRemoval finds it; "" for none):
// what would be added then would go with it.
int refuseRemoved(const std::string& removed, std::string& error);

// Physical paths are the server's choice: a client's "filePath" is refused
// (SYS_NO_PATH_PERMISSION) rather than written to.
int refuseClientFilePath(const KeyValPair& options, std::string& error);

// checkPutTarget, also giving the id of the parent collection when the put
// may go on.
int checkNewObjectName(Session& session, const std::string& path, bool force, std::vector<ReplicaRow>& replicas,
                       std::int64_t& parentId, std::string& error);
