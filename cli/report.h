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

// The explorer's error text: prefix, ": ", the status's error name, a blank
// and its system-error text; then what it means in plain words, and on
// lines of their own the messages of the server's error stack.
std::string errorText(const std::string& prefix, int status);

// Prints errorText on standard error and returns EXIT_FAILED.
int reportError(const std::string& prefix, int status);

// Prints "nimbo: " and the message on standard error and returns EXIT_USAGE.
int usageError(const std::string& message);
