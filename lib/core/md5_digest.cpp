// The one-shot MD5 function is kept by OpenSSL 3 as a deprecated part of
// its API; it is the only way to a digest that skips the providers.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "core/md5_digest.h"

#include <openssl/md5.h>

void md5Digest(const void* data, size_t len, unsigned char digest[kMd5DigestLen]) {
    MD5(static_cast<const unsigned char*>(data), len, digest);
}
