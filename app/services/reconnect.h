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

// What another connection of the session needs: the server and the two
// users of the session's connection, and the password it logged in with,
// held in memory only; it is wiped when the record goes.
struct SessionLogin {
    std::string host;
    int port = 0;
    std::string proxyUser, proxyZone, clientUser, clientZone;
    std::string password;

    SessionLogin() = default;
    SessionLogin(const ClientConn& conn, std::string password);
    SessionLogin(const SessionLogin&) = default;
    // Wipes the password it holds first: a longer one takes a new buffer.
    SessionLogin& operator=(const SessionLogin& other);
    ~SessionLogin();
};

// A new connection of the session, logged in; null when the server cannot
// be reached or refuses the login (*status says why). Connecting and logging
// in take RECONNECT_DEADLINE_SECONDS at most.
ClientConn* nimboWinConnectSession(const SessionLogin& login, int* status);

// A new connection to the server of old, for the same users, logged in with
// password. Null when the server cannot be reached or refuses the login;
// *status then says why.
ClientConn* nimboWinReconnect(const ClientConn& old, const std::string& password, int* status);
