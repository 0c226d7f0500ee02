/*
 * Converts bytes to base64 text and back between buffers of the caller, without allocating. Both
 * directions take the capacity in *outlen and leave the produced length there on success; on an
 * error *outlen is unchanged. The decoder's lookup table is built at compile time from the
 * encoder's alphabet, so the two cannot drift apart.
 */
#include <cstdint>

#include "core/error_codes.h"
#include "core/pack.h"

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both markers lie above 63, the largest sextet, so they cannot be taken for a value.
constexpr unsigned char NOT_IN_ALPHABET = 255;
constexpr unsigned char PADDING = 254;

struct DecodeMap {
    unsigned char value[256];
    constexpr DecodeMap() : value() {
        for (int i = 0; i < 256; ++i) value[i] = NOT_IN_ALPHABET;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(base64Alphabet[i])] = static_cast<unsigned char>(i);
        value[static_cast<unsigned char>('=')] = PADDING;
    }
};

constexpr DecodeMap decodeMap;

}  // namespace

int base64_encode(const unsigned char* in, unsigned long inlen, unsigned char* out, unsigned long* outlen) {
    if ((in == nullptr && inlen > 0) || out == nullptr || outlen == nullptr) return BASE64_BUFFER_OVERFLOW;
    // Counts begun groups of three: 4 input bytes make 2 groups and need room for 9 characters
    // with the final zero, though 8 is reported back.
    unsigned long groups = inlen / 3 + (inlen % 3 != 0 ? 1 : 0);
    if (groups > (UINT64_MAX - 1) / 4 || *outlen < 4 * groups + 1) return BASE64_BUFFER_OVERFLOW;
    unsigned char* p = out;
    unsigned long i = 0;
    for (; i + 3 <= inlen; i += 3) {
        uint32_t t = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *p++ = base64Alphabet[(t >> 18) & 0x3F];
        *p++ = base64Alphabet[(t >> 12) & 0x3F];
        *p++ = base64Alphabet[(t >> 6) & 0x3F];
        *p++ = base64Alphabet[t & 0x3F];
    }
    // One or two bytes are left: 0x4D alone becomes TQ==, and 0x4D 0x61 becomes TWE=.
    if (i < inlen) {
        uint32_t a = in[i];
        uint32_t b = i + 1 < inlen ? in[i + 1] : 0;
        *p++ = base64Alphabet[(a >> 2) & 0x3F];
        *p++ = base64Alphabet[((a & 0x03) << 4) | (b >> 4)];
        *p++ = i + 1 < inlen ? base64Alphabet[(b & 0x0F) << 2] : '=';
        *p++ = '=';
    }
    *p = '\0';
    *outlen = static_cast<unsigned long>(p - out);
    return 0;
}

int base64_decode(const unsigned char* in, unsigned long inlen, unsigned char* out, unsigned long* outlen) {
    if ((in == nullptr && inlen > 0) || outlen == nullptr || (out == nullptr && *outlen > 0)) {
        return BASE64_BUFFER_OVERFLOW;
    }
    unsigned long written = 0;
    uint32_t group = 0;
    int sextets = 0;
    int padding = 0;
    for (unsigned long i = 0; i < inlen; ++i) {
        unsigned char c = decodeMap.value[in[i]];
        // Characters outside the alphabet, such as line breaks, are skipped.
        if (c == NOT_IN_ALPHABET) continue;
        if (c == PADDING) {
            c = 0;
            if (++padding > 2) return BASE64_INVALID_PACKET;
        } else if (padding > 0) {
            return BASE64_INVALID_PACKET;
        }
        group = (group << 6) | c;
        if (++sextets == 4) {
            // Each padding sign takes one byte off the group, so TQ== yields a single byte.
            unsigned long bytes = 3 - static_cast<unsigned long>(padding);
            if (written + bytes > *outlen) return BASE64_BUFFER_OVERFLOW;
            out[written++] = static_cast<unsigned char>(group >> 16);
            if (padding < 2) out[written++] = static_cast<unsigned char>(group >> 8);
            if (padding < 1) out[written++] = static_cast<unsigned char>(group);
            group = 0;
            sextets = 0;
        }
    }
    // The text must end on a full group; TQ without its padding is refused.
    if (sextets != 0) return BASE64_INVALID_PACKET;
    *outlen = written;
    return 0;
}
