#pragma once

#include <string>

// Paths as "/"-separated texts, logical or local.

// parent + "/" + name, without doubling a "/" that parent ends with (the
// root "/" in particular): joinPath("/", "z") is "/z".
std::string joinPath(const std::string& parent, const std::string& name);

// True when path is ancestor itself or lies below it, compared by path
// components: /z/a/b is below /z/a, /z/ab is not. Every absolute path is
// below "/"; nothing is below "", which names no place.
bool isSameOrBelow(const std::string& path, const std::string& ancestor);
