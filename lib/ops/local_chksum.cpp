/*
 * Computes the MD5 checksum of a local file as lowercase hexadecimal text and can store it in a
 * request's keyword list. rcChksumLocFile checks the keyword, calls chksumLocFile for the text and
 * sets it under that same keyword. The file is read on a side thread while the calling thread
 * digests, with two buffers changing roles each round.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/error_codes.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/platform.h"
#include "ops/query.h"
#include "ops/side_thread.h"
#include "ops/transfer.h"

namespace {

constexpr size_t CHKSUM_READ_SIZE = 4096;
constexpr size_t CHKSUM_FILE_READ = 1 << 20;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
struct DigestFreer {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// The caller supplies the buffer: an MD5 digest of 16 bytes needs 32 digits and a terminator, so
// at least 33 bytes.
int chksumLocFile(const char* fileName, char* chksumStr) {
    if (fileName == nullptr || chksumStr == nullptr) return USER__NULL_INPUT_ERR;
    std::unique_ptr<FILE, FileCloser> file(localFopen(fileName, "rb"));
    if (!file) {
        int status = UNIX_FILE_OPEN_ERR - errno;
        writeLog(LOG_NOTICE, "chksumFile; fopen failed for %s. status = %d", fileName, status);
        return status;
    }
    std::unique_ptr<EVP_MD_CTX, DigestFreer> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return SYS_MALLOC_ERR;
    // Large reads on a second thread, one ahead of the digest, which takes
    // them in CHKSUM_READ_SIZE pieces (the digest does not depend on the
    // piece size).
    std::vector<unsigned char> buffers[2] = {std::vector<unsigned char>(CHKSUM_FILE_READ),
                                             std::vector<unsigned char>(CHKSUM_FILE_READ)};
    FILE* f = file.get();
    auto readInto = [f](unsigned char* buf) {
        return [f, buf] { return static_cast<long long>(fread(buf, 1, CHKSUM_FILE_READ, f)); };
    };
    SideThread reader;
    reader.start(readInto(buffers[0].data()));
    for (int current = 0;; current ^= 1) {
        long long got = reader.finish();
        // Zero means end of file or a read error; ferror after the loop tells them apart. No read
        // is pending once the loop is left.
        if (got <= 0) break;
        // The next read goes to the other buffer, so the bytes digested below stay unchanged
        // meanwhile.
        reader.start(readInto(buffers[current ^ 1].data()));
        size_t n = static_cast<size_t>(got);
        for (size_t at = 0; at < n; at += CHKSUM_READ_SIZE)
            EVP_DigestUpdate(ctx.get(), buffers[current].data() + at, std::min(CHKSUM_READ_SIZE, n - at));
    }
    if (ferror(f)) return UNIX_FILE_READ_ERR - errno;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &digestLen);
    // Each step writes two digits and a terminator, which the next step overwrites; the last one
    // ends the text.
    for (unsigned int i = 0; i < digestLen; ++i) snprintf(chksumStr + 2 * i, 3, "%02x", digest[i]);
    return 0;
}

int rcChksumLocFile(const char* fileName, const char* keyWord, KeyValPair* condInput) {
    if (fileName == nullptr || keyWord == nullptr || condInput == nullptr) {
        writeLog(LOG_ERROR, "rcChksumLocFile: NULL input");
        return USER__NULL_INPUT_ERR;
    }
    // Only these three keywords may carry a checksum; others are refused before the file is read.
    if (strcmp(keyWord, VERIFY_CHKSUM_KW) != 0 && strcmp(keyWord, REG_CHKSUM_KW) != 0 &&
        strcmp(keyWord, RSYNC_CHKSUM_KW) != 0) {
        writeLog(LOG_ERROR, "rcChksumLocFile: bad input chksumFlag %s", keyWord);
        return USER_BAD_KEYWORD_ERR;
    }
    char chksumStr[NAME_LEN] = "";
    int status = chksumLocFile(fileName, chksumStr);
    if (status < 0) return status;
    return setKeyValue(condInput, keyWord, chksumStr);
}
