#pragma once

// The password scrambler: a keyed character substitution over a fixed wheel
// of 77 characters. The wheel order and the padding text are shared with the
// server, which must hold the same values.

inline constexpr char SCRAMBLE_WHEEL[] =
    "wcM7#ri+lI-Sm5C:VFZ3*fLYsKN=?.tjoAJ20daEh!k&Qbpnxz4gBHyPue1%Wq@DR$XO_GUT8/v96";
inline constexpr int SCRAMBLE_WHEEL_LEN = 77;
static_assert(sizeof(SCRAMBLE_WHEEL) - 1 == SCRAMBLE_WHEEL_LEN);

// Appended to a new password shorter than PASSWORD_PAD_MIN_LEN characters to
// bring it to PASSWORD_PAD_TARGET_LEN before scrambling. All 50 characters
// differ, so the padding can be found and removed again unambiguously.
inline constexpr char PASSWORD_PAD_TEXT[] = "a%b_64*ErJ1qvD?HWfsPz/0KZ.gj5Rc8-Ou&!AdwSho+FYk3:t";
inline constexpr int PASSWORD_PAD_TEXT_LEN = 50;
static_assert(sizeof(PASSWORD_PAD_TEXT) - 1 == PASSWORD_PAD_TEXT_LEN);
inline constexpr int PASSWORD_PAD_MIN_LEN = 25;
inline constexpr int PASSWORD_PAD_TARGET_LEN = 40;

// Bytes of the key stream used, cyclically, from byte 0 on each call.
inline constexpr int SCRAMBLE_KEY_STREAM_LEN = 61;

// out must hold strlen(in) + 1 bytes; characters outside the wheel are
// copied unchanged. The chained variant also adds the previous output
// character to each offset (stored-password file only).
void scrambleWithKey(const char* in, const char* key, char* out);
void scrambleWithKeyChained(const char* in, const char* key, char* out);
void descrambleWithKey(const char* in, const char* key, char* out);
void descrambleWithKeyChained(const char* in, const char* key, char* out);

// Time-based variant of the stored-password file: the key is derived from the
// low 16 bits of the file's modification time and the user id.
void scrambleWithTime(const char* in, long long mtime, int uid, char* out);
void descrambleWithTime(const char* in, long long mtime, int uid, char* out);

// The text sent to change a password: newPassword cut to MAX_PASSWORD_LEN,
// padded to 40 characters when shorter than 25, scrambled with the current
// password as key. out must hold MAX_PASSWORD_LEN + 1 bytes.
void scramblePasswordForChange(const char* newPassword, const char* currentPassword, char* out);

// Inverse for the server: descrambles and removes the padding. out must hold
// strlen(scrambled) + 1 bytes.
void unscramblePasswordChange(const char* scrambled, const char* currentPassword, char* out);
