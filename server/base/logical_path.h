#pragma once

#include <string>

#include "core/path_text.h"

// Checks and normalises a logical path from a request: it must be absolute;
// repeated and trailing "/" collapse; a "." or ".." element or a control
// character is refused. 0 with the canonical path in out, or USER_INPUT_PATH_ERR.
int normaliseLogicalPath(const std::string& in, std::string& out);

// Parent of a canonical path ("/" for "/a" and for "/").
std::string parentPath(const std::string& path);
// Last element of a canonical path ("" for "/").
std::string leafName(const std::string& path);
