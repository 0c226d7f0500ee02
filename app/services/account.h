#pragma once

#include <string>

#include "core/conn.h"
#include "services/info_records.h"

// The user's account: its record, password and trash.

// The catalogue record of a user and the groups the user belongs to. A user
// the catalogue does not know leaves the record as it was.
int nimboWinGetUserInfo(ClientConn* conn, const std::string& userName, nimboWinUserInfo& info);

// Changes the connection user's password. The new password (at most 50
// characters) travels padded and scrambled with the old one as key.
int nimboWinChangePassword(ClientConn* conn, const std::string& oldPassword, const std::string& newPassword);

// Removes everything in the user's own trash for good.
int nimboWinCleanTrash(ClientConn* conn);
