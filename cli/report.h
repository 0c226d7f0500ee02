#pragma once

#include <string>

struct ClientConn;

// Exit statuses of the command-line client.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// The connection whose last reply explains a failure (its error stack),
// or null.
void setExplainingConnection(const ClientConn* conn);

// The explorer's error text: prefix, ": " (only a blank after a prefix that
// ends in ":"), the status's error name, a blank
// and its system-error text; then what it means in plain words, and on
// lines of their own the messages of the server's error stack.
std::string errorText(const std::string& prefix, int status);
// The same with the server's messages as serverMessagesOf gave them.
std::string errorText(const std::string& prefix, int status, const std::string& serverLines);
// "\n  server: MESSAGE" for each message of the error stack of conn's last
// reply ("" for none), to keep with a failure reported later.
std::string serverMessagesOf(const ClientConn* conn);

// Prints errorText on standard error and returns EXIT_FAILED.
int reportError(const std::string& prefix, int status);
int reportError(const std::string& prefix, int status, const std::string& serverLines);

// Prints "nimbo: " and the message on standard error and returns EXIT_USAGE.
int usageError(const std::string& message);
