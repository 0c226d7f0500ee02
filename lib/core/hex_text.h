#pragma once

#include <cstddef>
#include <string>

// bytes as lowercase hexadecimal digits, two per byte.
std::string hexText(const unsigned char* bytes, size_t len);
