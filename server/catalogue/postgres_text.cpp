/*
 * Stores arbitrary bytes as valid UTF-8 without zero bytes, and restores them. toPostgresText
 * walks its input character by character, copying the valid ones and writing other bytes as
 * four-byte escapes, which fromPostgresText turns back. Characters that already look like an
 * escape are escaped byte by byte as well, so decoding cannot mistake stored data for an escape.
 */
#include "server/catalogue/postgres_text.h"

#include <algorithm>

namespace {

// U+10FF00 + b: F4 8F (BC + b / 64) (80 + b % 64).
constexpr unsigned char kLead0 = 0xF4, kLead1 = 0x8F;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 character at the start of s, or 0 when s does
// not start with one (an overlong form, a surrogate or past U+10FFFF).
size_t characterLength(std::string_view s) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = at(0);
    // A zero byte fails this test and gets n = 0 below, so it is escaped like a stray byte.
    if (c >= 0x01 && c < 0x80) return 1;
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i)
        if (!continuation(at(i))) return 0;
    if (c == 0xE0 && at(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && at(1) >= 0xA0) return 0;  // surrogate
    if (c == 0xF0 && at(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && at(1) >= 0x90) return 0;  // past U+10FFFF
    return n;
}

// True for the 4 bytes of U+10FF00..U+10FFFF, the escapes themselves.
bool isEscape(std::string_view s) {
    return s.size() >= 4 && static_cast<unsigned char>(s[0]) == kLead0 && static_cast<unsigned char>(s[1]) == kLead1 &&
           static_cast<unsigned char>(s[2]) >= 0xBC && static_cast<unsigned char>(s[2]) <= 0xBF &&
           continuation(static_cast<unsigned char>(s[3]));
}

void appendEscape(std::string& out, unsigned char b) {
    out += static_cast<char>(kLead0);
    out += static_cast<char>(kLead1);
    // For b = 0xE9 the top two bits give 0xBF and the low six give 0xA9: F4 8F BF A9, which is
    // U+10FFE9.
    out += static_cast<char>(0xBC + (b >> 6));
    out += static_cast<char>(0x80 + (b & 0x3F));
}

}  // namespace

std::string toPostgresText(std::string_view bytes) {
    const auto plain = [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; };
    if (std::all_of(bytes.begin(), bytes.end(), plain)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const std::string_view rest = bytes.substr(i);
        const size_t n = characterLength(rest);
        if (n == 0 || isEscape(rest)) {
            // After an invalid byte only that byte is consumed, so a valid character right behind
            // it is still recognised. An escape lookalike has all four bytes escaped and grows to
            // 16.
            const size_t count = n == 0 ? 1 : n;
            for (size_t k = 0; k < count; ++k) appendEscape(out, static_cast<unsigned char>(rest[k]));
            i += count;
        } else {
            out.append(rest.substr(0, n));
            i += n;
        }
    }
    return out;
}

bool fromPostgresText(std::string_view text, std::string& out) {
    // Every escape starts with 0xF4. Other characters from U+100000 up do too, so true does not
    // prove that an escape was found.
    if (text.find(static_cast<char>(kLead0)) == std::string_view::npos) return false;
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        if (isEscape(rest)) {
            bytes += static_cast<char>(((static_cast<unsigned char>(rest[2]) - 0xBC) << 6) |
                                       (static_cast<unsigned char>(rest[3]) & 0x3F));
            i += 4;
        } else {
            // Copying single bytes cannot land inside an escape by mistake, because 0xF4 is never
            // a continuation byte.
            bytes += rest[0];
            ++i;
        }
    }
    // Assigned only at the end, so text may be a view of out itself.
    out = std::move(bytes);
    return true;
}
