/*
 * Counts failures per account in memory and turns the count into a wait. It never sleeps itself:
 * checkAfter and recordFailure return times for the caller to observe, and both first drop quiet
 * accounts so that the map does not keep them.
 */
#include "server/access/login_throttle.h"

#include <algorithm>
#include <iterator>

std::chrono::milliseconds LoginThrottle::waitAfter(int failures) {
    std::chrono::milliseconds wait = kFirstWait;
    // Gives 500, 1000, 2000, then 4000 ms from the fourth failure on. Stopping at the limit keeps
    // a large count from overflowing the doubling.
    for (int i = 1; i < failures && wait < kLongestWait; ++i) wait *= 2;
    return std::min(wait, kLongestWait);
}

LoginThrottle::Clock::time_point LoginThrottle::checkAfter(const std::string& account, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    forgetQuietAccounts(now);
    auto it = accounts_.find(account);
    if (it == accounts_.end()) return now;
    return std::max(now, it->second.last + waitAfter(it->second.failures));
}

LoginThrottle::Failure LoginThrottle::recordFailure(const std::string& account, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    forgetQuietAccounts(now);
    Record& record = accounts_[account];
    ++record.failures;
    record.last = now;
    return Failure{record.failures, waitAfter(record.failures)};
}

void LoginThrottle::recordSuccess(const std::string& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    accounts_.erase(account);
}

// The caller must already hold mutex_, which is not recursive.
void LoginThrottle::forgetQuietAccounts(Clock::time_point now) {
    for (auto it = accounts_.begin(); it != accounts_.end();)
        it = now - it->second.last >= kForgetAfter ? accounts_.erase(it) : std::next(it);
}
