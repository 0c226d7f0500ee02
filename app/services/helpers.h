#pragma once

#include <string>

#include "core/conn.h"
#include "core/env.h"

// Small helpers shared by the services and their callers.

// The environment of a utility call, from the connection: its client user
// and zone, home and current collection "/zone/home/user", default resource
// "..".
void nimboWinMakeEnv(const ClientConn* conn, koltEnv* env);
// nimboWinMakeEnv with the given default resource; USER_STRLEN_TOOLONG when
// the name does not fit.
int makeEnvWithResource(const ClientConn* conn, const std::string& rescName, koltEnv* env);

// True for paths of the form /zone/trash/... (the "trash" level in any case).
bool nimboWinPathInTrash(const std::string& path);
// True when path is longer than prefix and begins with it (case-sensitive).
bool nimboWinPathBelow(const std::string& path, const std::string& prefix);

// Text after the last '/' (all of it when there is none).
void nimboWinGetLeafName(const std::string& path, std::string& leaf);
// Text before the last '/' (empty when there is none).
void nimboWinGetParentPath(const std::string& path, std::string& parent);
// Leaf of a local path, '\\' counting as '/'.
void nimboWinGetLocalLeafName(const std::string& localPath, std::string& leaf);

// "2.00 GB", "1.50 MB", "1.00 KB" or "1023 Bytes".
void nimboWinFormatSize(double bytes, std::string& text);
