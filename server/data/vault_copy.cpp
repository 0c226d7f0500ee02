/*
 * Streams a source into a new vault file: derive the relative path, write piece by piece, close
 * the source, take size and checksum, then commit. A failing step returns its status before commit
 * is reached.
 */
#include "server/data/vault_copy.h"

#include <vector>

#include "server/base/byte_source.h"
#include "server/data/storage_choice.h"
#include "server/vault/vault.h"

namespace {

constexpr size_t COPY_PIECE = 4 * 1024 * 1024;

}  // namespace

int vaultPathFor(const std::string& logicalPath, std::string& rel) { return Vault::relativePathFor(logicalPath, rel); }

int copyIntoVault(ByteSource& source, const StorageChoice& storage, const std::string& logicalPath, std::string& rel,
                  std::int64_t& size, std::string& checksum) {
    std::string wanted;
    int status = vaultPathFor(logicalPath, wanted);
    if (status < 0) return status;
    VaultWriter writer;
    status = writer.begin(vaultOf(storage.resource), wanted);
    if (status < 0) return status;
    // One buffer per call, so each copy running at the same time holds its own 4 MiB.
    std::vector<char> buf(COPY_PIECE);
    for (;;) {
        long n = source.read(buf.data(), buf.size());
        if (n < 0) return source.finish(static_cast<int>(n));
        if (n == 0) break;
        status = writer.write(buf.data(), static_cast<size_t>(n));
        if (status < 0) return source.finish(status);
    }
    status = source.finish(0);
    if (status < 0) return status;
    // Size is set before the last steps, so the outputs count only when the returned status is not
    // negative.
    size = writer.size();
    status = writer.checksum(checksum);
    if (status < 0) return status;
    return writer.commit(rel);
}
