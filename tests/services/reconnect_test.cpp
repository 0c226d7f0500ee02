#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>

#include "core/error_codes.h"
#include "service_grid.h"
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

// A server that takes the connection but never answers (stopped, hung) ends
// the attempt at the reconnect's own deadline, not the ten minutes a reply
// may take: the explorer waits for it with its window blocked.
TEST(Reconnect, AServerThatDoesNotAnswerEndsTheAttempt) {
    auto grid = svctest::startGrid();
    svctest::ConnPtr conn(svctest::login(*grid, "alice", svctest::ALICE_PW));
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(::kill(grid->pid(), SIGSTOP), 0);
    auto attempt = std::async(std::launch::async, [&] {
        int status = 0;
        ClientConn* fresh = nimboWinReconnect(*conn, svctest::ALICE_PW, &status);
        if (fresh) closeConnection(fresh);
        return fresh ? 0 : status;
    });
    const bool ended =
        attempt.wait_for(std::chrono::seconds(RECONNECT_DEADLINE_SECONDS * 4)) == std::future_status::ready;
    ::kill(grid->pid(), SIGCONT);
    ASSERT_TRUE(ended) << "the reconnect still waited for the stopped server";
    EXPECT_LT(attempt.get(), 0);
}

}  // namespace
