#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Db;
class Statement;

struct CollectionRow {
    std::int64_t id = 0;
    std::string name;    // canonical logical path
    std::string parent;  // canonical path of the parent ("/" for "/")
    std::string owner;
    std::string ownerZone;
    std::string inheritance;
    std::string type;   // "" or "mountPoint", "linkPoint"
    std::string info1;  // mounted directory or link target
    std::string info2;  // resource of a mount point
    std::int64_t createTime = 0;
    std::int64_t modifyTime = 0;
};

// One replica of a data object.
struct ReplicaRow {
    std::int64_t rowId = 0;
    std::int64_t dataId = 0;
    std::int64_t collId = 0;
    std::string collName;  // filled by the find helpers
    std::string dataName;
    int replNum = 0;
    std::string version;
    std::string dataType = "generic";
    std::int64_t size = 0;
    std::string rescGroup;
    std::string rescName;
    std::string physicalPath;
    std::string owner;
    std::string ownerZone;
    int replStatus = 1;  // > 0: good, up to date
    std::string status;
    std::string checksum;
    std::string expiry;
    std::string comments;
    std::int64_t createTime = 0;
    std::int64_t modifyTime = 0;
    std::string dataMode;
};
// A good replica holds the object's current content; a stale one does not.
inline bool isGood(const ReplicaRow& r) { return r.replStatus > 0; }

struct ResourceRow {
    std::int64_t id = 0;
    std::string name;
    std::string zone;
    std::string type;       // "unix file system"
    std::string rescClass;  // "cache"
    std::string location;   // host
    std::string vaultPath;
    std::string freeSpace;
    std::string info;
    std::string comment;
    std::string status;
    std::int64_t createTime = 0;
    std::int64_t modifyTime = 0;
};

struct UserRow {
    std::int64_t id = 0;
    std::string name;
    std::string zone;
    std::string type;  // "koltuser", "koltadmin", "koltgroup"
    std::string info;
    std::string comment;
    std::int64_t createTime = 0;
    std::int64_t modifyTime = 0;
};

// A new id for a collection or data object.
std::int64_t newObjectId(Db& db);

std::optional<CollectionRow> findCollection(Db& db, const std::string& path);
// Inserts a collection (id, parent and times filled when 0/empty) and
// grants its owner "own". Returns the id. Throws CatalogueError
// CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME when the name is taken.
std::int64_t insertCollection(Db& db, CollectionRow row, std::int64_t ownerUserId);
// The same without the check and the grant, for a name the caller found
// free in the same transaction.
std::int64_t insertFreeCollection(Db& db, CollectionRow row);
bool collectionHasChildren(Db& db, const std::string& path);

// All replicas of the data object at a logical path, by replica number.
std::vector<ReplicaRow> findReplicas(Db& db, const std::string& path);
// The columns of a replica row, of data_objects d joined to collections c,
// as readReplicaAt reads them from column first on.
extern const char* const kReplicaColumns;
ReplicaRow readReplicaAt(const Statement& s, int first);
std::vector<ReplicaRow> findReplicasById(Db& db, std::int64_t dataId);
// Inserts one replica row (rowId is ignored). Returns the row id.
std::int64_t insertReplica(Db& db, const ReplicaRow& row);
// Updates the replica (dataId, replNum) with every field of row.
void updateReplica(Db& db, const ReplicaRow& row);
void deleteReplica(Db& db, std::int64_t dataId, int replNum);
// Removes every replica row, permission and metadata of a data object.
void deleteDataObjectRows(Db& db, std::int64_t dataId);

std::optional<ResourceRow> findResource(Db& db, const std::string& name);
bool resourceGroupExists(Db& db, const std::string& group);
// Member resource names of a resource group, in the order they were added.
std::vector<std::string> resourceGroupMembers(Db& db, const std::string& group);

std::optional<UserRow> findUser(Db& db, const std::string& name, const std::string& zone);
// The ids whose permissions a user holds: the user, its groups, "public".
std::vector<std::int64_t> principalIdsOf(Db& db, std::int64_t userId);

// Permission levels, ordered; the catalogue names are those read back by clients.
enum class AccessLevel : int { None = 0, Read = 1050, Write = 1120, Own = 1200 };

// "read object", "modify object", "own" (empty for None).
const char* accessName(AccessLevel level);
// Accepts the dialog's "read"/"write"/"own" and the catalogue names;
// "null" gives None. False for any other text.
bool parseAccessLevel(const std::string& text, AccessLevel& level);

// Sets (or with None removes) the permission of one user or group id.
void setAccess(Db& db, std::int64_t objectId, std::int64_t principalId, AccessLevel level);
// Copies every permission row of one object to another (a special collection
// starts with the permissions of its parent).
void copyAccess(Db& db, std::int64_t fromObjectId, std::int64_t toObjectId);
// Removes every permission and metadata row of an object id.
void dropObjectRows(Db& db, std::int64_t objectId);
