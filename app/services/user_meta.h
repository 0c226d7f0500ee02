#pragma once

#include <string>
#include <vector>

#include "core/conn.h"

// User metadata (attribute, value, unit triples) of data objects and
// collections.

inline constexpr int META_KIND_DATAOBJ = 1;
inline constexpr int META_KIND_COLLECTION = 2;

// Appends every triple (all pages); -1 for an unknown kind.
int nimboWinGetUserMetadata(ClientConn* conn, const std::string& path, int kind, std::vector<std::string>& attrs,
                            std::vector<std::string>& values, std::vector<std::string>& units);
// -1 for an unknown kind; USER_STRLEN_TOOLONG for a path or value above
// 2047 characters or an attribute or unit above 1023, before any request.
int nimboWinAddUserMetadata(ClientConn* conn, const std::string& path, int kind, const std::string& attr,
                            const std::string& value, const std::string& unit);
int nimboWinDeleteUserMetadata(ClientConn* conn, const std::string& path, int kind, const std::string& attr,
                               const std::string& value, const std::string& unit);
