#include "core/scramble.h"

#include <cstdio>
#include <cstring>

#include "core/md5_digest.h"
#include "core/records.h"

namespace {

constexpr int KEY_TEXT_LEN = 100;
constexpr int MD5_LEN = kMd5DigestLen;

// Four 16-byte blocks: MD5(key padded to 100), MD5(block 1), and twice
// MD5(blocks 1 and 2).
void makeKeyStream(const char* key, unsigned char stream[4 * MD5_LEN]) {
    unsigned char keyText[KEY_TEXT_LEN] = {};
    size_t keyLen = std::strlen(key);
    std::memcpy(keyText, key, keyLen < KEY_TEXT_LEN ? keyLen : KEY_TEXT_LEN);
    md5Digest(keyText, KEY_TEXT_LEN, stream);
    md5Digest(stream, MD5_LEN, stream + MD5_LEN);
    md5Digest(stream, 2 * MD5_LEN, stream + 2 * MD5_LEN);
    std::memcpy(stream + 3 * MD5_LEN, stream + 2 * MD5_LEN, MD5_LEN);
}

int wheelPos(char c) {
    const char* at = c == '\0' ? nullptr : static_cast<const char*>(std::memchr(SCRAMBLE_WHEEL, c, SCRAMBLE_WHEEL_LEN));
    return at == nullptr ? -1 : static_cast<int>(at - SCRAMBLE_WHEEL);
}

// direction +1 scrambles, -1 descrambles. The chain value is always the
// previous scrambled character: the output when scrambling, the input when
// descrambling.
void transform(const char* in, const char* key, char* out, int direction, bool chained) {
    unsigned char stream[4 * MD5_LEN];
    makeKeyStream(key, stream);
    int chain = 0;
    size_t n = std::strlen(in);
    for (size_t i = 0; i < n; i++) {
        int k = stream[i % SCRAMBLE_KEY_STREAM_LEN] + (chained ? chain : 0);
        // A character that is not on the wheel is copied unchanged but still feeds the chain.
        int pos = wheelPos(in[i]);
        char result = in[i];
        if (pos >= 0) {
            int shifted = (pos + direction * (k % SCRAMBLE_WHEEL_LEN)) % SCRAMBLE_WHEEL_LEN;
            // The shift is reduced below one wheel length first, so a single addition is enough:
            // position 2 moved back by 5 gives -3, which becomes three before the wheel's end.
            if (shifted < 0) shifted += SCRAMBLE_WHEEL_LEN;
            result = SCRAMBLE_WHEEL[shifted];
        }
        // Taken before out[i] is written, so descrambling also works when in and out are the same
        // buffer.
        chain = static_cast<unsigned char>(direction > 0 ? result : in[i]);
        out[i] = result;
    }
    out[n] = '\0';
}

void timeKey(long long mtime, int uid, char* key, size_t keyLen) {
    // Keeps the low 16 bits of the time: mtime 65537 with uid 5 gives "1:5". Both directions need
    // the same mtime and uid.
    std::snprintf(key, keyLen, "%lld:%d", mtime & 0xffff, uid);
}

}  // namespace

void scrambleWithKey(const char* in, const char* key, char* out) { transform(in, key, out, +1, false); }

void scrambleWithKeyChained(const char* in, const char* key, char* out) { transform(in, key, out, +1, true); }

void descrambleWithKey(const char* in, const char* key, char* out) { transform(in, key, out, -1, false); }

void descrambleWithKeyChained(const char* in, const char* key, char* out) { transform(in, key, out, -1, true); }

void scrambleWithTime(const char* in, long long mtime, int uid, char* out) {
    char key[64];
    timeKey(mtime, uid, key, sizeof(key));
    scrambleWithKeyChained(in, key, out);
}

void descrambleWithTime(const char* in, long long mtime, int uid, char* out) {
    char key[64];
    timeKey(mtime, uid, key, sizeof(key));
    descrambleWithKeyChained(in, key, out);
}

void scramblePasswordForChange(const char* newPassword, const char* currentPassword, char* out) {
    char padded[MAX_PASSWORD_LEN + 1] = {};
    size_t len = std::strlen(newPassword);
    if (len > MAX_PASSWORD_LEN) len = MAX_PASSWORD_LEN;
    std::memcpy(padded, newPassword, len);
    // A short password is filled to exactly PASSWORD_PAD_TARGET_LEN, the length by which
    // unscramblePasswordChange recognises possible padding.
    if (len < PASSWORD_PAD_MIN_LEN) {
        std::memcpy(padded + len, PASSWORD_PAD_TEXT, PASSWORD_PAD_TARGET_LEN - len);
    }
    scrambleWithKey(padded, currentPassword, out);
}

void unscramblePasswordChange(const char* scrambled, const char* currentPassword, char* out) {
    descrambleWithKey(scrambled, currentPassword, out);
    size_t len = std::strlen(out);
    if (len != PASSWORD_PAD_TARGET_LEN) return;
    // Finds the earliest place from which the rest equals the start of the pad text, and cuts
    // there. If no place matches, the text is kept whole as an unpadded password.
    for (size_t start = 0; start < PASSWORD_PAD_MIN_LEN; start++) {
        if (std::memcmp(out + start, PASSWORD_PAD_TEXT, len - start) == 0) {
            out[start] = '\0';
            return;
        }
    }
}
