#pragma once

#include <string>

struct ServerConfig;

// Serves ROOT in the foreground: binds listenAddress:port (port 0 picks a
// free one), prints "nimbo-server listening on ADDR:PORT" once ready, runs
// one thread per connection and returns 0 after SIGTERM or SIGINT, once the
// running requests have finished or failed. A negative status when the
// server cannot start (message in error).
int runServer(const ServerConfig& config, const std::string& listenAddress, int port, std::string& error);
