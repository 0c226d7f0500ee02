/*
 * Runs the base64 encoder and decoder over a shared table of plain and encoded pairs, including
 * buffers exactly large enough and one byte too small. The length argument goes in as capacity and
 * comes back as the number of bytes produced, so it is set again before each call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/error_codes.h"
#include "core/pack.h"

namespace {

struct Vector {
    std::string plain;
    std::string encoded;
};

const Vector rfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\0\xff\xfe", 3), "AP/+"},
};

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(PackBase64, EncodesRfcVectorsWithTrailingNul) {
    for (const Vector& v : rfcVectors) {
        unsigned char out[32];
        // The fill shows that the final zero byte was written by the encoder.
        memset(out, 'x', sizeof(out));
        // Four characters for each started group of three, plus the zero byte: "foob" needs 4 * 2
        // + 1 = 9.
        unsigned long outLen = 4 * ((v.plain.size() + 2) / 3) + 1;
        ASSERT_EQ(base64_encode(bytes(v.plain), v.plain.size(), out, &outLen), 0) << v.encoded;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLen), v.encoded);
        EXPECT_EQ(out[outLen], '\0');
        outLen = 4 * ((v.plain.size() + 2) / 3);
        EXPECT_EQ(base64_encode(bytes(v.plain), v.plain.size(), out, &outLen), BASE64_BUFFER_OVERFLOW);
    }
}

TEST(PackBase64, DecodesRfcVectors) {
    for (const Vector& v : rfcVectors) {
        unsigned char out[32];
        // The decoder adds no zero byte, so the plain size is enough.
        unsigned long outLen = v.plain.size();
        ASSERT_EQ(base64_decode(bytes(v.encoded), v.encoded.size(), out, &outLen), 0) << v.encoded;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLen), v.plain);
        // An empty text is left out because its size minus one would wrap around.
        if (!v.plain.empty()) {
            outLen = v.plain.size() - 1;
            EXPECT_EQ(base64_decode(bytes(v.encoded), v.encoded.size(), out, &outLen), BASE64_BUFFER_OVERFLOW)
                << v.encoded;
        }
    }
}

TEST(PackBase64, DecoderSkipsForeignCharactersAndRejectsBadPadding) {
    struct Case {
        std::string text;
        int status;
        std::string plain;
    };
    // Foreign characters are skipped, but data after padding or an incomplete group of four is an
    // error.
    const Case cases[] = {
        {"Zm9v\nYm Fy\r\n", 0, "foobar"},     {"Zg==Zg==", BASE64_INVALID_PACKET, ""},
        {"Zg=a", BASE64_INVALID_PACKET, ""},  {"Z===", BASE64_INVALID_PACKET, ""},
        {"Zm9vY", BASE64_INVALID_PACKET, ""}, {"!!!!", 0, ""},
    };
    for (const Case& c : cases) {
        unsigned char out[32];
        unsigned long outLen = sizeof(out);
        int status = base64_decode(bytes(c.text), c.text.size(), out, &outLen);
        EXPECT_EQ(status, c.status) << c.text;
        if (status == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLen), c.plain);
        }
    }
}

}  // namespace
