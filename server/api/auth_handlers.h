#pragma once

class Dispatcher;

// 703 challenge and 704 response of the challenge-response login.
void registerAuthHandlers(Dispatcher& dispatcher);

// The 16-byte response to a challenge for a password: MD5 over the challenge
// (up to its first zero byte, at most 64 bytes) and the password from byte 64
// (at most 50), with zero bytes of the digest replaced by 1.
void challengeResponse(const unsigned char* challenge, const char* password, unsigned char response[16]);
