#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/error_codes.h"
#include "core/file_md5.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/platform.h"
#include "ops/query.h"
#include "ops/transfer.h"

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

}  // namespace

int chksumLocFile(const char* fileName, char* chksumStr) {
    if (fileName == nullptr || chksumStr == nullptr) return USER__NULL_INPUT_ERR;
    const int fd = localOpen(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int status = UNIX_FILE_OPEN_ERR - errno;
        writeLog(LOG_NOTICE, "chksumFile; fopen failed for %s. status = %d", fileName, status);
        return status;
    }
    FdCloser closer{fd};
    std::string hex;
    if (int status = md5OfFd(fd, hex); status < 0) return status;
    memcpy(chksumStr, hex.c_str(), hex.size() + 1);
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
