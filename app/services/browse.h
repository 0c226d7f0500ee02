#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/conn.h"
#include "services/model.h"

// Listing and searching the collection hierarchy.

// Sub-collections of a collection, in catalogue order. The output is
// replaced on success (emptied when there are none) and left as it was on
// an error.
int nimboWinGetChildCollections(ClientConn* conn, const std::string& collPath, std::vector<nimboWinCollection>& out);
// Data objects of a collection, one entry per replica.
int nimboWinGetChildDataobjs(ClientConn* conn, const std::string& collPath, std::vector<nimboWinDataobj>& out);
// The same entries handed to sink one by one as the pages arrive (the
// object handed is reused for the next entry), in catalogue order. On an
// error, what was handed before stands.
using DataobjSink = std::function<void(const nimboWinDataobj&)>;
int nimboWinReadChildDataobjs(ClientConn* conn, const std::string& collPath, const DataobjSink& sink);

// What a path names on the server: NIMBO_WIN_DATAOBJ, NIMBO_WIN_COLLECTION,
// or 0 when it does not exist.
int nimboWinGetObjType(ClientConn* conn, const std::string& path, int& objType);

// Data objects by name in a collection (or, with beginsWith, in every
// collection whose path begins with collPath; an empty path searches
// everywhere). Operators: "=", "like" and "contains". Returns the number of
// matches; entry i of both lists names one match. With literalQuotes a
// single quote in the text is searched for as it is (a "like" pattern keeps
// its wildcards '%' and '_'); else it is refused.
int nimboWinSearchByName(ClientConn* conn, const std::string& collPath, bool beginsWith, const std::string& op,
                         const std::string& name, std::vector<std::string>& collNames,
                         std::vector<std::string>& dataNames, bool literalQuotes = false);

// Data objects whose user metadata meet every row (attribute operator and
// text, value operator and text) of one to four rows. Unusable lists (none,
// more than four rows, unequal lengths) give -1 and send nothing.
int nimboWinSearchByMetadata(ClientConn* conn, const std::string& collPath, bool beginsWith,
                             const std::vector<std::string>& attrOps, const std::vector<std::string>& attrs,
                             const std::vector<std::string>& valueOps, const std::vector<std::string>& values,
                             std::vector<std::string>& collNames, std::vector<std::string>& dataNames);
