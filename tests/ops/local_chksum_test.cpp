// The local MD5 reads large pieces of the file on a second thread: the digest
// is the same around every piece boundary, and a failing read is an error.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/error_codes.h"
#include "ops/transfer.h"
#include "support/test_content.h"

namespace {

TEST(LocalChecksumPieces, DigestIsTheSameAroundEveryReadBoundary) {
    char tmpl[] = "/tmp/nimbo-sum-pieces-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string file = std::string(tmpl) + "/f";
    const size_t mib = 1 << 20;
    for (size_t size : {size_t{4095}, size_t{4097}, mib - 1, mib, mib + 1, 2 * mib, 3 * mib + 4099}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 251 + i / 4096) & 0xff);
        std::ofstream(file, std::ios::binary) << data;
        char sum[33];
        ASSERT_EQ(chksumLocFile(file.c_str(), sum), 0);
        EXPECT_EQ(sum, md5Hex(data));
    }
    char sum[33];
    EXPECT_EQ(chksumLocFile(tmpl, sum), UNIX_FILE_READ_ERR - EISDIR) << "a folder opens but cannot be read";
    std::system(("rm -rf " + std::string(tmpl)).c_str());
}

}  // namespace
