#pragma once

#include <cstdint>
#include <string>

#include "server/access/login_throttle.h"

class Db;

// Slows password guessing per account ("name#zone") for every connection
// and, on a catalogue that several servers share, for every server of the
// zone: the account's budget is a row of the catalogue (login_budget). One
// password check of an account runs at a time; a failure makes the next
// check wait kFirstWaitMs, doubling with each failure in a row up to
// kLongestWaitMs, as LoginThrottle does by address for server logins. A
// success, or kForgetAfterMs without a failure, starts the account afresh.
// Times are milliseconds since 1970 (loginBudgetNow). The budget's commits
// do not wait for the disk: a power cut may forget an account's latest
// failures, never anything else.
inline constexpr std::int64_t kFirstWaitMs = LoginThrottle::kFirstWait.count();
inline constexpr std::int64_t kLongestWaitMs = LoginThrottle::kLongestWait.count();
inline constexpr std::int64_t kForgetAfterMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(LoginThrottle::kForgetAfter).count();

struct LoginFailure {
    int inARow = 0;
    std::int64_t waitMs = 0;  // before the failure is answered and the next check
};

std::int64_t loginBudgetNow();
// Takes the account's turn to check a password at nowMs: 0 when taken (held
// until the outcome is recorded, or kLongestWaitMs should the check never
// end), else the time at which the turn may come.
std::int64_t takeLoginTurn(Db& db, const std::string& account, std::int64_t nowMs);
// Ends the turn with a failure.
LoginFailure recordLoginFailure(Db& db, const std::string& account, std::int64_t nowMs);
// Ends the turn with a success: the account starts afresh.
void recordLoginSuccess(Db& db, const std::string& account);
