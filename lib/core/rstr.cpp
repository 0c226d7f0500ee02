/*
 * Copies or appends C strings within maxLen, the total size of dest including the terminator; the
 * size is checked before writing, so a refused call leaves dest unchanged.
 */
#include <cstring>

#include "core/log.h"
#include "core/pack.h"

char* rstrcpy(char* dest, const char* src, int maxLen) {
    if (dest == nullptr || src == nullptr) return nullptr;
    size_t slen = strlen(src);
    if (maxLen <= 0 || slen >= static_cast<size_t>(maxLen)) {
        writeLog(LOG_ERROR, "rstrcpy not enough space in dest, slen:%d, maxLen:%d", static_cast<int>(slen), maxLen);
        return nullptr;
    }
    memcpy(dest, src, slen + 1);
    return dest;
}

char* rstrcat(char* dest, const char* src, int maxLen) {
    if (dest == nullptr || src == nullptr) return nullptr;
    size_t dlen = strlen(dest);
    size_t slen = strlen(src);
    // With dlen 3 and slen 4, a maxLen of 8 fits and 7 is refused.
    if (maxLen <= 0 || dlen + slen >= static_cast<size_t>(maxLen)) {
        writeLog(LOG_ERROR, "rstrcat not enough space in dest, slen:%d, dlen:%d, maxLen:%d", static_cast<int>(slen),
                 static_cast<int>(dlen), maxLen);
        return nullptr;
    }
    memcpy(dest + dlen, src, slen + 1);
    return dest;
}
