#pragma once

#include <string>
#include <vector>

#include "core/conn.h"
#include "services/info_records.h"

// Storage resources and resource groups.

// Appends every resource name; returns the number appended.
int nimboWinGetResources(ClientConn* conn, std::vector<std::string>& names);
// Appends every resource group name; returns the number appended.
int nimboWinGetResourceGroups(ClientConn* conn, std::vector<std::string>& names);
// A group gets isGroup and its members; a resource its description. A name
// that is neither leaves only the name filled.
int nimboWinGetResourceInfo(ClientConn* conn, const std::string& name, nimboWinResourceInfo& info);
