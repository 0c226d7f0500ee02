#pragma once

#include <cstddef>
#include <string>

// MD5 of a whole open file (read from offset 0, the file offset stays as it
// is) as 32 lowercase hexadecimal digits: 0, or UNIX_FILE_READ_ERR - errno.
int md5OfFd(int fd, std::string& hex);

// MD5 of bytes in memory as 32 lowercase hexadecimal digits.
std::string md5OfBytes(const void* data, size_t len);
