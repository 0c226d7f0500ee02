#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

// Slows the guessing of the zone key, by the address a server login comes
// from (users' passwords: login_budget.h). A failed login is answered after
// a wait that doubles with each failure in a row for the same account, from
// kFirstWait up to kLongestWait, and the next attempt on the account is not
// checked before that wait is over: a client that stops listening learns nothing
// sooner. A success, or kForgetAfter without a failure, starts the account
// afresh. Shared by every session; nothing waits while holding it.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirstWait{500};
    static constexpr std::chrono::milliseconds kLongestWait{4000};
    static constexpr std::chrono::minutes kForgetAfter{15};

    // The wait after the given number of failures in a row.
    static std::chrono::milliseconds waitAfter(int failures);

    struct Failure {
        int inARow = 0;
        std::chrono::milliseconds wait{0};  // before the failure is answered
    };

    // When an attempt on account ("name#zone") may be checked: now, or the
    // end of the wait of its last failure.
    Clock::time_point checkAfter(const std::string& account, Clock::time_point now = Clock::now());
    // Counts a failed login of account at now.
    Failure recordFailure(const std::string& account, Clock::time_point now = Clock::now());
    void recordSuccess(const std::string& account);

private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
    };
    void forgetQuietAccounts(Clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, Record> accounts_;
};
