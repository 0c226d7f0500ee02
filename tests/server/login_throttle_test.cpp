// The waits of failed logins: doubling per account, capped, reset by a
// success or a quiet spell.
#include <gtest/gtest.h>

#include "server/access/login_throttle.h"

namespace {

using std::chrono::milliseconds;
using Clock = LoginThrottle::Clock;

TEST(LoginThrottle, WaitsDoubleUpToTheLongestAndHoldTheNextCheck) {
    LoginThrottle throttle;
    const Clock::time_point t0{};
    EXPECT_EQ(throttle.checkAfter("alice#z", t0), t0);
    const milliseconds expected[] = {milliseconds(500), milliseconds(1000), milliseconds(2000), milliseconds(4000),
                                     milliseconds(4000)};
    Clock::time_point now = t0;
    int n = 0;
    for (milliseconds wait : expected) {
        const LoginThrottle::Failure f = throttle.recordFailure("alice#z", now);
        EXPECT_EQ(f.inARow, ++n);
        EXPECT_EQ(f.wait, wait) << n;
        // The next attempt is checked once the wait is over, not before.
        EXPECT_EQ(throttle.checkAfter("alice#z", now + milliseconds(1)), now + wait) << n;
        EXPECT_EQ(throttle.checkAfter("alice#z", now + wait + milliseconds(1)), now + wait + milliseconds(1)) << n;
        now += wait;
    }
    // Other accounts are not slowed.
    EXPECT_EQ(throttle.checkAfter("bob#z", now), now);
    EXPECT_EQ(throttle.recordFailure("bob#z", now).wait, milliseconds(500));
}

TEST(LoginThrottle, ASuccessOrAQuietSpellStartsAfresh) {
    LoginThrottle throttle;
    Clock::time_point now{};
    for (int i = 0; i < 3; ++i) throttle.recordFailure("alice#z", now);
    throttle.recordSuccess("alice#z");
    EXPECT_EQ(throttle.checkAfter("alice#z", now), now);
    EXPECT_EQ(throttle.recordFailure("alice#z", now).inARow, 1);

    for (int i = 0; i < 3; ++i) throttle.recordFailure("alice#z", now);
    now += LoginThrottle::kForgetAfter;
    EXPECT_EQ(throttle.checkAfter("alice#z", now), now);
    EXPECT_EQ(throttle.recordFailure("alice#z", now).wait, milliseconds(500));
}

}  // namespace
