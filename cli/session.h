#pragma once

#include <functional>
#include <string>

#include "core/conn.h"

// Connection options given before the command; empty values come from the
// environment file and variables.
struct ConnectionOptions {
    std::string host;
    int port = 0;
    std::string user;
    std::string zone;
};

// The one logged-in connection of an invocation.
class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Connects and logs in. On failure prints the error and returns the
    // exit status (EXIT_USAGE without host, user or zone, else EXIT_FAILED).
    int open(const ConnectionOptions& options);

    ClientConn*& conn() { return conn_; }
    const std::string& password() const { return password_; }
    const std::string& userName() const { return user_; }
    const std::string& zone() const { return zone_; }
    const std::string& home() const { return home_; }
    const std::string& defaultResource() const { return defaultResource_; }

    // A path on the server: absolute as given, relative to the home
    // collection otherwise; a trailing '/' is dropped.
    std::string absolute(const std::string& path) const;

private:
    bool readPassword();

    ClientConn* conn_ = nullptr;
    std::string password_;
    std::string user_;
    std::string zone_;
    std::string home_;
    std::string defaultResource_;
};

// The body of a command: runs against the open session and returns the
// process exit status (0 success, 1 failed operation, 2 usage error).
using CommandBody = std::function<int(Session&)>;

// Reads a password from the terminal with echo off; false when there is no
// terminal or nothing was typed.
bool readTerminalPassword(const std::string& prompt, std::string& password);
