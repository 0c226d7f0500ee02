/*
 * Feeds a rate meter made-up time points in place of a real clock, and checks how a speed and the
 * bytes left become text.
 */
#include <gtest/gtest.h>

#include "services/transfer_rate.h"

namespace {

using Clock = TransferRate::Clock;
using std::chrono::milliseconds;

TEST(TransferRate, MeasuresFromTheStartAndRestartsWhenTheCountGoesBack) {
    const Clock::time_point t0{};
    TransferRate rate;
    EXPECT_EQ(rate.bytesPerSecond(), 0);
    rate.restart(t0);
    rate.sample(1 << 20, t0 + milliseconds(100));
    EXPECT_EQ(rate.bytesPerSecond(), 0) << "too soon to say";
    // 4 MiB over the 2 seconds since restart gives 2 MiB/s; the early sample does not move the
    // starting point.
    rate.sample(4 << 20, t0 + milliseconds(2000));
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 2.0 * (1 << 20));
    rate.sample(10, t0 + milliseconds(3000));
    EXPECT_EQ(rate.bytesPerSecond(), 0) << "a new transfer";
}

TEST(TransferRate, TextNamesTheSpeedAndTheTimeLeft) {
    const struct {
        double speed;
        long long left;
        const char* text;
    } cases[] = {
        {0, 100, ""},
        {2.5 * 1048576, 25 * 1048576, "2.5 MB/s, 0:10 left"},
        {512 * 1024, 65 * 512 * 1024, "512 KB/s, 1:05 left"},
        {1048576, 3725LL * 1048576, "1.0 MB/s, 1:02:05 left"},
        {1048576, 0, "1.0 MB/s, 0:00 left"},
    };
    // The time is left divided by speed: 3725 seconds is 1:02:05. A speed of 0 gives no text.
    for (const auto& c : cases) EXPECT_EQ(rateText(c.speed, c.left), c.text) << c.speed << " " << c.left;
}

}  // namespace
