/*
 * Turns bytes into hexadecimal text through a digit table.
 */
#include "core/hex_text.h"

std::string hexText(const unsigned char* bytes, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * len);
    for (size_t i = 0; i < len; ++i) {
        // High half first: 0x3f gives 3f.
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}
