#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Db;
struct Identity;

// Permission levels, ordered; the catalogue names are those read back by clients.
enum class AccessLevel : int { None = 0, Read = 1050, Write = 1120, Own = 1200 };

// "read object", "modify object", "own" (empty for None).
const char* accessName(AccessLevel level);
// Accepts the dialog's "read"/"write"/"own" and the catalogue names;
// "null" gives None. False for any other text.
bool parseAccessLevel(const std::string& text, AccessLevel& level);

// The highest level the identity holds on a collection or data object id,
// directly or through its groups; administrators hold Own on everything.
// Below /ZONE/trash/home/USER only USER's permissions apply: what reaches a
// trash is no longer shared with anyone else.
AccessLevel accessLevel(Db& db, const Identity& who, std::int64_t objectId);
bool canRead(Db& db, const Identity& who, std::int64_t objectId);
bool canWrite(Db& db, const Identity& who, std::int64_t objectId);
bool isOwner(Db& db, const Identity& who, std::int64_t objectId);

// Sets (or with None removes) the permission of one user or group id.
void setAccess(Db& db, std::int64_t objectId, std::int64_t principalId, AccessLevel level);
// Copies every permission row of one object to another (a special collection
// starts with the permissions of its parent).
void copyAccess(Db& db, std::int64_t fromObjectId, std::int64_t toObjectId);
// What anyone makes in, or moves into, a collection stays its owners' to
// see and remove (a write grantee cannot plant what they cannot reach):
// each principal holding own on the collection parentId gets own on
// objectIds too.
void shareWithCollectionOwners(Db& db, std::int64_t parentId, const std::vector<std::int64_t>& objectIds);
// False when setting level for principalId on an object of the collection
// parentId would lower the permission of an owner of that collection, which
// only an owner of the collection may do.
bool mayLowerAccess(Db& db, const Identity& who, std::int64_t parentId, std::int64_t principalId, AccessLevel level);
// Removes every permission and metadata row of an object id.
void dropObjectRows(Db& db, std::int64_t objectId);

// SQL condition true when the identity holds at least level on the object
// whose id is the SQL expression objectIdExpr and whose collection (its own
// for a collection) is named collNameExpr, by the rules of accessLevel. The
// identity's principal ids (catalogue integers, never client text) are
// written inline; the texts to bind to its parameters, in order, are
// appended to params.
std::string accessCondition(const Identity& who, AccessLevel level, const std::string& objectIdExpr,
                            const std::string& collNameExpr, std::vector<std::string>& params);
