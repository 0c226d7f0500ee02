#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/catalogue/catalogue_rows.h"

class Db;
struct Identity;

// The highest level the identity holds on a collection or data object id,
// directly or through its groups; administrators hold Own on everything.
// Below /ZONE/trash/home/USER only USER's permissions apply: what reaches a
// trash is no longer shared with anyone else.
AccessLevel accessLevel(Db& db, const Identity& who, std::int64_t objectId);
bool canRead(Db& db, const Identity& who, std::int64_t objectId);
bool canWrite(Db& db, const Identity& who, std::int64_t objectId);
bool isOwner(Db& db, const Identity& who, std::int64_t objectId);

// What anyone makes in, or moves into, a collection stays its owners' to
// see and remove (a write grantee cannot plant what they cannot reach):
// each principal holding own on the collection parentId gets own on
// objectIds too.
void shareWithCollectionOwners(Db& db, std::int64_t parentId, const std::vector<std::int64_t>& objectIds);
// The permissions of an object just made in the collection parentId, in one
// statement: own for its maker, then those that
// shareWithCollectionOwners gives.
void grantNewObject(Db& db, std::int64_t objectId, std::int64_t makerId, std::int64_t parentId);
// False when setting level for principalId on an object of the collection
// parentId would lower the permission of an owner of that collection, which
// only an owner of the collection may do.
bool mayLowerAccess(Db& db, const Identity& who, std::int64_t parentId, std::int64_t principalId, AccessLevel level);

// SQL condition true when the identity holds at least level on the object
// whose id is the SQL expression objectIdExpr and whose collection (its own
// for a collection) is named collNameExpr, by the rules of accessLevel. The
// identity's principal ids (catalogue integers, never client text) are
// written inline; the texts to bind to its parameters, in order, are
// appended to params.
// SQL giving the level number (NULL for none) that accessLevel finds for
// the collection whose id and name are the SQL expressions collIdExpr and
// collNameExpr; params as for accessCondition. levelOfNumber reads it.
std::string collectionAccessExpr(const Identity& who, const std::string& collIdExpr, const std::string& collNameExpr,
                                 std::vector<std::string>& params);
AccessLevel levelOfNumber(std::int64_t number);

// rowTerm, when given, is one more condition on the permission rows (a_);
// the parameters of its ? come before those appended to params.
std::string accessCondition(const Identity& who, AccessLevel level, const std::string& objectIdExpr,
                            const std::string& collNameExpr, std::vector<std::string>& params,
                            const std::string& rowTerm = "");
