#pragma once

#include <string>

#include "core/conn.h"

// Whether status says the connection itself is gone (a request that could
// not be written, a reply cut off): no later call on it can succeed, while
// a new connection may.
bool nimboWinConnectionLost(int status);

// Seconds a reconnect may take in all, connecting and logging in: a server
// that takes the connection but does not answer fails the attempt then.
inline constexpr int RECONNECT_DEADLINE_SECONDS = 10;

// A new connection to the server of old, for the same users, logged in with
// password. Null when the server cannot be reached or refuses the login;
// *status then says why.
ClientConn* nimboWinReconnect(const ClientConn& old, const std::string& password, int* status);
