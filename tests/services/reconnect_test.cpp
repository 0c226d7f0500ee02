#include <gtest/gtest.h>

#include "core/error_codes.h"
#include "services/reconnect.h"

namespace {

TEST(ConnectionLost, OnlyAFailedWriteOrACutReplyLosesTheConnection) {
    const struct {
        int status;
        bool lost;
    } cases[] = {
        {0, false},
        {5, false},
        {SYS_HEADER_WRITE_LEN_ERR - 32, true},  // broken pipe
        {SYS_HEADER_READ_LEN_ERR, true},        // the server closed the socket
        {SYS_HEADER_READ_LEN_ERR - 104, true},  // reset
        {SYS_READ_MSG_BODY_LEN_ERR, true},
        {SYS_SOCK_OPEN_ERR, false},
        {CAT_NO_ROWS_FOUND, false},
        {USER_TRANSFER_CANCELLED, false},
    };
    for (const auto& c : cases) EXPECT_EQ(nimboWinConnectionLost(c.status), c.lost) << c.status;
}

}  // namespace
