#pragma once

#include <cstddef>

inline constexpr size_t kMd5DigestLen = 16;

// MD5 of bytes in memory into digest. Made directly, without first loading
// the crypto library's default provider and the system's configuration,
// which the generic digest call does once per process: about a millisecond,
// more than every other step of a short command together.
void md5Digest(const void* data, size_t len, unsigned char digest[kMd5DigestLen]);
