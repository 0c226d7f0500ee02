// A verified get compares the server's checksum with the MD5 of what was
// downloaded, whichever road the bytes took.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/keywords.h"
#include "core/msg.h"
#include "ops/portal_transfer.h"
#include "ops/query.h"
#include "ops/transfer.h"
#include "support/fake_peer.h"
#include "support/test_content.h"
#include "support/transfer_replies.h"

namespace {

// Sends one header followed by its bytes. The header carries the offset, so the receiver can place
// a run in the file whatever order the runs arrive in.
void sendRun(int fd, const std::string& data, size_t offset, size_t length) {
    std::string header = tranHeader(1, static_cast<long long>(offset), static_cast<long long>(length));
    sockWriteAll(fd, header.data(), TRANSFER_HEADER_LEN);
    sockWriteAll(fd, data.data() + offset, static_cast<int>(length));
}

// With Blocks the content comes in replies on the main connection; the two portal roads carry it
// over a second one.
enum class Road { Blocks, PortalInOrder, PortalOutOfOrder };

class VerifiedDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this must be a modifiable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/nimbo-verified-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // One full block plus 12345 bytes makes the block road ask twice, the second time for a
        // partial block.
        data_.resize(TRANS_BLOCK_SIZE + 12345);
        // The first term alone repeats every 256 bytes. The second shifts the pattern every 4099
        // bytes, so content written at the wrong offset shows up in the comparison.
        for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<char>((i * 97 + i / 4099) & 0xff);
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    // One verified get of data_ by the road, the server claiming chksum.
    int get(Road road, const std::string& chksum, const std::string& target) {
        FakePeer peer;
        std::unique_ptr<FakeListener> portal;
        if (road == Road::Blocks) {
            peer.expectRequest().reply(portalReply(9, 9, 0, 0, chksum.c_str()));
            peer.expectRequest().reply(
                FakeReply::status(TRANS_BLOCK_SIZE).byteStream(data_.substr(0, TRANS_BLOCK_SIZE)));
            // The status is the number of bytes that follow, here the remaining 12345.
            peer.expectRequest().reply(FakeReply::status(static_cast<int>(data_.size()) - TRANS_BLOCK_SIZE)
                                           .byteStream(data_.substr(TRANS_BLOCK_SIZE)));
            peer.expectRequest().reply(FakeReply::status(0));
        } else {
            bool inOrder = road == Road::PortalInOrder;
            portal = std::make_unique<FakeListener>(1, [this, inOrder](int fd, int) {
                int cookie;
                // The client sends its cookie first on the new connection; it has to be read
                // before any run goes out.
                readRawInt32(fd, &cookie);
                // The split lies at byte 1048576, not in the exact middle. data_ must be longer
                // than that, or the unsigned subtraction below would wrap.
                const size_t half = 1 << 20;
                if (inOrder) {
                    sendRun(fd, data_, 0, half);
                    sendRun(fd, data_, half, data_.size() - half);
                } else {
                    // The start of the file arrives last, so an MD5 fed in order of arrival would
                    // not match the checksum.
                    sendRun(fd, data_, half, data_.size() - half);
                    sendRun(fd, data_, 0, half);
                }
                std::string done = tranHeader(DONE_OPR, 0, 0);
                sockWriteAll(fd, done.data(), TRANSFER_HEADER_LEN);
            });
            peer.expectRequest().reply(portalReply(9, 9, 1, portal->port(), chksum.c_str()));
        }
        peer.expectRequest().reply(FakeReply::status(0));
        peer.start();
        RErrMsg err{};
        ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "z", 0, &err);
        if (conn == nullptr) return -1;
        DataObjInp inp{};
        snprintf(inp.objPath, sizeof inp.objPath, "/z/f");
        inp.dataSize = static_cast<long long>(data_.size());
        setKeyValue(&inp.condInput, VERIFY_CHKSUM_KW, "");
        // The test downloads to the same target repeatedly, so an existing file must be
        // overwritten.
        setKeyValue(&inp.condInput, FORCE_FLAG_KW, "");
        int status = rcDataObjGet(conn, &inp, target.c_str());
        // The holder borrows the keyword list so that clearQueryInput can release it; inp must not
        // use its list afterwards.
        GenQueryInp holder{};
        holder.condInput = inp.condInput;
        clearQueryInput(&holder);
        closeConnection(conn);
        peer.join();
        if (portal) portal->join();
        return status;
    }

    std::string dir_;
    std::string data_;
};

TEST_F(VerifiedDownload, EveryRoadComparesTheDownloadedBytes) {
    struct Case {
        const char* name;
        Road road;
    };
    const Case roads[] = {
        {"blocks", Road::Blocks},
        {"portal", Road::PortalInOrder},
        {"portal, runs out of order", Road::PortalOutOfOrder},
    };
    for (const Case& c : roads) {
        SCOPED_TRACE(c.name);
        std::string target = dir_ + "/out";
        EXPECT_EQ(get(c.road, md5Hex(data_), target), 0);
        EXPECT_TRUE(readFile(target) == data_);

        // This is a well-formed MD5 of other content, so only the comparison can reject it.
        std::string wrong = md5Hex(data_ + "x");
        EXPECT_EQ(get(c.road, wrong, target), USER_CHKSUM_MISMATCH);
        EXPECT_TRUE(readFile(target) == data_) << "the download stays in place";
    }
}

}  // namespace
