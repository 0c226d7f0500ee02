#pragma once

#include <cstdint>
#include <string>

class ByteSource;
struct StorageChoice;

// Vault path (relative) for a new file of a logical path.
int vaultPathFor(const std::string& logicalPath, std::string& rel);

// Copies every byte of a source into a new vault file of `storage`; the
// committed relative path and the MD5 are returned.
int copyIntoVault(ByteSource& source, const StorageChoice& storage, const std::string& logicalPath, std::string& rel,
                  std::int64_t& size, std::string& checksum);
