/*
 * Checks an MD5 digest that is fed by reports of written ranges and reads the bytes back from the
 * file itself. The order of calls is start with a descriptor, wrote after each range has reached
 * the file, and finish for the hex text or an error. The fixture gives each test a fresh temporary
 * file and a helper that writes and reports pieces in a chosen order.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "core/trailing_md5.h"
#include "support/test_content.h"

namespace {

// The factor 167 is odd, so the bytes run through all 256 values before they repeat: 11, 178, 89
// and so on. A piece read from a slightly wrong offset therefore changes the digest.
std::string patterned(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 167 + 11) & 0xff);
    return data;
}

class TrailingMd5Test : public ::testing::Test {
protected:
    void SetUp() override {
        // mkstemp replaces the X characters in place, so the template must be a writable array,
        // and the path is copied only after the call.
        char tmpl[] = "/tmp/nimbo-trailing-md5-XXXXXX";
        fd_ = mkstemp(tmpl);
        ASSERT_GE(fd_, 0);
        path_ = tmpl;
    }
    void TearDown() override {
        close(fd_);
        unlink(path_.c_str());
    }
    // Writes the pieces (offset, length) of data in the order given and
    // reports each to the digest.
    void writePieces(TrailingMd5& md5, const std::string& data, const std::vector<std::pair<size_t, size_t>>& pieces) {
        for (auto [offset, len] : pieces) {
            // pwrite takes its own offset, which allows pieces in any order. The bytes must be in
            // the file before they are reported, because the digest may read them from then on.
            ASSERT_EQ(pwrite(fd_, data.data() + offset, len, static_cast<off_t>(offset)), static_cast<ssize_t>(len));
            md5.wrote(static_cast<int64_t>(offset), static_cast<int64_t>(len));
        }
    }
    int fd_ = -1;
    std::string path_;
};

TEST_F(TrailingMd5Test, InOrderWritesGiveTheDigestOfTheWholeFile) {
    const size_t mib = 1 << 20;
    struct Case {
        const char* name;
        size_t size;
        std::vector<std::pair<size_t, size_t>> pieces;
    };
    // The third case has lengths of 1 MiB - 1, 2 and 2 MiB + 6, together 3 MiB + 7, so its middle
    // piece straddles the 1 MiB mark.
    const Case cases[] = {
        {"nothing written", 0, {}},
        {"one byte", 1, {{0, 1}}},
        {"pieces around the read size", 3 * mib + 7, {{0, mib - 1}, {mib - 1, 2}, {mib + 1, 2 * mib + 6}}},
        {"empty writes between", 10, {{0, 4}, {4, 0}, {4, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file, so what the previous case wrote is dropped first.
        ASSERT_EQ(ftruncate(fd_, 0), 0);
        const std::string data = patterned(c.size);
        TrailingMd5 md5;
        ASSERT_EQ(md5.start(fd_), 0);
        writePieces(md5, data, c.pieces);
        std::string hex;
        EXPECT_EQ(md5.finish(hex), 0);
        EXPECT_TRUE(md5.inOrder());
        EXPECT_EQ(hex, md5Hex(data));
    }
}

TEST_F(TrailingMd5Test, WritesOutOfOrderGiveNoDigest) {
    const std::string data = patterned(100);
    TrailingMd5 md5;
    ASSERT_EQ(md5.start(fd_), 0);
    // All 100 bytes end up in the file, but the first report starts at 50 where 0 is due. That
    // alone rules out a digest.
    writePieces(md5, data, {{50, 50}, {0, 50}});
    EXPECT_FALSE(md5.inOrder());
    std::string hex;
    EXPECT_EQ(md5.finish(hex), SYS_COPY_LEN_ERR);
    EXPECT_TRUE(hex.empty());
}

TEST_F(TrailingMd5Test, BytesReportedButMissingFromTheFileAreAnError) {
    TrailingMd5 md5;
    ASSERT_EQ(md5.start(fd_), 0);
    md5.wrote(0, 10);  // nothing was written
    std::string hex;
    // The file is empty, so the 10 reported bytes cannot be read, and the error is the same as for
    // writes out of order.
    EXPECT_EQ(md5.finish(hex), SYS_COPY_LEN_ERR);
}

TEST_F(TrailingMd5Test, AWriteOnlyDescriptorCannotBeRead) {
    // The fixture's own descriptor allows reading, so a second one is opened for writing only.
    int writeOnly = open(path_.c_str(), O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    TrailingMd5 md5;
    ASSERT_EQ(md5.start(writeOnly), 0);
    ASSERT_EQ(write(writeOnly, "abc", 3), 3);
    md5.wrote(0, 3);
    close(writeOnly);
    std::string hex;
    // The result is the read error code minus errno, and EBADF is what a read on such a descriptor
    // gives.
    EXPECT_EQ(md5.finish(hex), UNIX_FILE_READ_ERR - EBADF);
}

TEST_F(TrailingMd5Test, ADigestNotFinishedStopsWithItsOwner) {
    const std::string data = patterned(5 << 20);
    TrailingMd5 md5;
    ASSERT_EQ(md5.start(fd_), 0);
    // There is no call to finish: the digest is destroyed at the end of the body, before TearDown
    // closes the descriptor, and the test passes if that ends cleanly.
    writePieces(md5, data, {{0, data.size()}});
}

}  // namespace
