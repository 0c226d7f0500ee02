/*
 * Computes MD5 digests as hexadecimal text, for an open file or for bytes in memory. The file
 * version alternates two buffers: while one piece is hashed, a side thread reads the next into the
 * other, and the loop collects that read before it uses the buffer. Reads carry their own offset,
 * so the descriptor's position is not moved.
 */
#include "core/file_md5.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/error_codes.h"
#include "core/hex_text.h"
#include "core/md5_digest.h"
#include "core/side_thread.h"

namespace {

constexpr size_t FILE_READ_SIZE = 1 << 20;

struct DigestFreer {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// One read of up to FILE_READ_SIZE bytes at offset; EINTR is retried.
long long readAt(int fd, unsigned char* buf, off_t offset) {
    for (;;) {
        ssize_t n = ::pread(fd, buf, FILE_READ_SIZE, offset);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

int md5OfFd(int fd, std::string& hex) {
    std::unique_ptr<EVP_MD_CTX, DigestFreer> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return SYS_MALLOC_ERR;
    // The next piece is read on a second thread while this one is hashed.
    std::vector<unsigned char> buffers[2] = {std::vector<unsigned char>(FILE_READ_SIZE),
                                             std::vector<unsigned char>(FILE_READ_SIZE)};
    auto readInto = [fd](unsigned char* buf, off_t offset) {
        return [fd, buf, offset] { return readAt(fd, buf, offset); };
    };
    off_t offset = 0;
    SideThread reader;
    reader.start(readInto(buffers[0].data(), offset));
    for (int current = 0;; current ^= 1) {
        long long got = reader.finish();
        if (got < 0) return UNIX_FILE_READ_ERR - errno;
        // Zero bytes means end of file; a short read only advances the offset by less.
        if (got == 0) break;
        offset += static_cast<off_t>(got);
        // Started before the hashing so that the two overlap; it needs the offset already advanced
        // and the buffer that is not being hashed.
        reader.start(readInto(buffers[current ^ 1].data(), offset));
        EVP_DigestUpdate(ctx.get(), buffers[current].data(), static_cast<size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    hex = hexText(digest, len);
    return 0;
}

std::string md5OfBytes(const void* data, size_t len) {
    unsigned char digest[kMd5DigestLen];
    md5Digest(data, len, digest);
    return hexText(digest, kMd5DigestLen);
}
