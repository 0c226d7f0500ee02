/*
 * Holds a 32-byte key and uses it to seal secrets with AES-256-GCM and to compute HMAC-SHA256
 * codes. A key file is made by createKeyFile or installKeyFile, and load must have read one into
 * key_ before the other methods are useful. seal and open are a pair that share one layout: IV,
 * encrypted text, tag. The account is authenticated along with the secret but not stored in the
 * result, so open needs the same account again.
 */
#include "server/access/secret_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "core/error_codes.h"

namespace {

// These lengths fix both the key file and the sealed layout; with other values, data already
// stored could no longer be opened.
constexpr int kKeyLen = 32;
constexpr int kIvLen = 12;
constexpr int kTagLen = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

int SecretStore::createKeyFile(const std::string& path, std::string& error) {
    unsigned char key[kKeyLen];
    if (RAND_bytes(key, kKeyLen) != 1) {
        error = "cannot generate a random key";
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // O_EXCL makes this fail when the file exists, so a key that stored secrets depend on is not
    // overwritten. Mode 0600 is what load demands.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        error = "cannot create key file " + path + ": " + std::strerror(errno);
        // errno is subtracted from the base status, so the caller can tell the cause from the
        // number.
        return UNIX_FILE_OPEN_ERR - errno;
    }
    bool ok = ::write(fd, key, kKeyLen) == kKeyLen;
    // fsync stands first so that it runs even after a failed write, while && ok keeps the earlier
    // failure.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    // Wipes the key from the stack with a call that the compiler does not optimise away, as it may
    // a plain memset.
    OPENSSL_cleanse(key, kKeyLen);
    if (!ok) {
        error = "cannot write key file " + path;
        return UNIX_FILE_WRITE_ERR;
    }
    return 0;
}

int SecretStore::installKeyFile(const std::string& path, const std::string& key, std::string& error) {
    // Checked before the file is created, so a key of the wrong size leaves nothing behind at
    // path.
    if (key.size() != static_cast<size_t>(kKeyLen)) {
        error = "a key file holds " + std::to_string(kKeyLen) + " bytes, not " + std::to_string(key.size());
        return UNIX_FILE_READ_ERR;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        error = "cannot create key file " + path + ": " + std::strerror(errno);
        return UNIX_FILE_OPEN_ERR - errno;
    }
    bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok) {
        error = "cannot write key file " + path;
        return UNIX_FILE_WRITE_ERR;
    }
    return 0;
}

int SecretStore::load(const std::string& path, SecretStore& store, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        error = "cannot open key file " + path + ": " + std::strerror(errno);
        return UNIX_FILE_OPEN_ERR - errno;
    }
    struct stat st {};
    // 077 covers every permission bit of group and others: 0640 is refused, 0600 and 0400 pass.
    // The open descriptor is examined, not the path, so the file checked is the one read.
    if (::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) {
        ::close(fd);
        error = "key file " + path + " must be accessible by its owner only (mode 0600)";
        return UNIX_FILE_OPEN_ERR;
    }
    store.key_.assign(kKeyLen, 0);
    ssize_t n = ::read(fd, store.key_.data(), kKeyLen);
    ::close(fd);
    if (n != kKeyLen) {
        error = "key file " + path + " is damaged";
        return UNIX_FILE_READ_ERR;
    }
    return 0;
}

std::vector<unsigned char> SecretStore::seal(const std::string& secret, const std::string& account) const {
    // GCM adds no padding, so a 10-byte secret takes 12 + 10 + 16 = 38 bytes.
    std::vector<unsigned char> out(kIvLen + secret.size() + kTagLen);
    RAND_bytes(out.data(), kIvLen);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), out.data());
    // A null output buffer marks the account as additional authenticated data; it has to be given
    // before the secret.
    EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(account.data()),
                      static_cast<int>(account.size()));
    EVP_EncryptUpdate(ctx.get(), out.data() + kIvLen, &len, reinterpret_cast<const unsigned char*>(secret.data()),
                      static_cast<int>(secret.size()));
    EVP_EncryptFinal_ex(ctx.get(), out.data() + kIvLen + len, &len);
    // The tag exists only once EncryptFinal has run, so it is fetched last and placed after the
    // text.
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + kIvLen + secret.size());
    return out;
}

int SecretStore::open(const std::vector<unsigned char>& sealed, const std::string& account, std::string& secret) const {
    secret.clear();
    // Anything under 28 bytes cannot hold an IV and a tag, and would make the unsigned subtraction
    // below wrap around. Exactly 28 bytes is an empty secret.
    if (key_.size() != kKeyLen || sealed.size() < static_cast<size_t>(kIvLen) + kTagLen)
        return CAT_PASSWORD_ENCODING_ERROR;
    const size_t textLen = sealed.size() - kIvLen - kTagLen;
    std::string plain(textLen, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), sealed.data()) == 1;
    ok = ok && EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(account.data()),
                                 static_cast<int>(account.size())) == 1;
    ok = ok && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                 sealed.data() + kIvLen, static_cast<int>(textLen)) == 1;
    // The expected tag must be set before DecryptFinal, which does the comparison.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen,
                                   const_cast<unsigned char*>(sealed.data() + kIvLen + textLen)) == 1;
    // The text decrypted so far is unverified until this succeeds. It is therefore kept in plain
    // and moved to secret only afterwards; on failure it is wiped and secret stays empty.
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return CAT_PASSWORD_ENCODING_ERROR;
    }
    secret = std::move(plain);
    return 0;
}

// Derives a separate key from purpose first, then authenticates message with that, so the same
// message under two purposes gives unrelated codes. Without a loaded key the result is empty,
// which a caller must not take for a code.
std::vector<unsigned char> SecretStore::authenticate(const std::string& purpose, const std::string& message) const {
    if (key_.size() != kKeyLen) return {};
    unsigned char derived[EVP_MAX_MD_SIZE];
    unsigned int derivedLen = 0;
    HMAC(EVP_sha256(), key_.data(), kKeyLen, reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size(),
         derived, &derivedLen);
    std::vector<unsigned char> mac(EVP_MAX_MD_SIZE);
    unsigned int macLen = 0;
    HMAC(EVP_sha256(), derived, static_cast<int>(derivedLen), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac.data(), &macLen);
    OPENSSL_cleanse(derived, sizeof derived);
    // The buffer is sized for the largest digest; SHA-256 fills 32 bytes of it.
    mac.resize(macLen);
    return mac;
}
