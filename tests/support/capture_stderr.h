#pragma once

#include <functional>
#include <string>

// Runs fn with the standard error stream sent to a temporary file and returns
// what was written.
std::string captureStderr(const std::function<void()>& fn);
