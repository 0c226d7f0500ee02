#pragma once

#include <string>

#include "core/conn.h"
#include "services/info_records.h"

// The catalogue's description of a data object, one list entry per
// replica. -1 when the request cannot be built.
int nimboWinGetSystemMetadata(ClientConn* conn, const std::string& collPath, const std::string& dataName,
                              nimboWinSystemMetadata& meta);
