#pragma once

#include <string>

// Server path texts as the views build and compare them.

// parent + "/" + name, without a doubled "/" below the root.
std::string childPath(const std::string& parent, const std::string& name);
// True when path is ancestor itself or lies below it, compared by path
// components: /z/a/b is below /z/a, /z/ab is not.
bool isSameOrBelow(const std::string& path, const std::string& ancestor);
