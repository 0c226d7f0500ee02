#pragma once

#include <cstddef>
#include <string>

// Pseudo-random content for transfers, the same bytes for the same seed.
std::string contentOf(size_t size, unsigned seed);

// Writes size pseudo-random bytes to path (mode 0600), 4 MiB at a time, from
// the generator state given; large files never sit in memory whole.
void writeRandomFile(const std::string& path, long long size, unsigned long long state);

// MD5 of data as 32 lowercase hexadecimal digits.
std::string md5Hex(const std::string& data);

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
