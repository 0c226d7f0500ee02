/*
 * Keeps an account's failure count and the time of its next permitted check in a login_budget row,
 * so that separate connections share them. A caller takes a turn with takeLoginTurn, checks the
 * password, then reports the outcome with recordLoginFailure or recordLoginSuccess, which replaces
 * the hold placed on the account.
 */
#include "server/access/login_budget.h"

#include <algorithm>
#include <chrono>

#include "server/catalogue/db.h"

std::int64_t loginBudgetNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t takeLoginTurn(Db& db, const std::string& account, std::int64_t nowMs) {
    // One statement takes the turn, so that two connections (or servers)
    // never both do; a quiet account forgets its failures meanwhile.
    QuickCommits quick(db);
    // While next_check lies ahead, the WHERE stops the update and no row changes, which is how a
    // refusal is told below. A turn taken at 10000 sets next_check to 14000, holding others off
    // until the outcome is recorded.
    db.prepare(
          "INSERT INTO login_budget(account, failures, next_check, last_failure) VALUES(?, 0, ?, 0) "
          "ON CONFLICT(account) DO UPDATE SET next_check = excluded.next_check, "
          "failures = CASE WHEN login_budget.last_failure <= ? THEN 0 ELSE login_budget.failures END "
          "WHERE login_budget.next_check <= ?")
        .bindAll(account, nowMs + kLongestWaitMs, nowMs - kForgetAfterMs, nowMs)
        .run();
    if (db.changes() > 0) return 0;
    auto next = db.prepare("SELECT next_check FROM login_budget WHERE account = ?");
    next.bindAll(account);
    // Never returns 0 here, since 0 means the turn was taken: a next_check that has just passed,
    // or a row deleted in between, gives nowMs + 1.
    return next.step() ? std::max(next.int64(0), nowMs + 1) : nowMs + 1;
}

LoginFailure recordLoginFailure(Db& db, const std::string& account, std::int64_t nowMs) {
    QuickCommits quick(db);
    // Failures of one account count one after another.
    Transaction tx(db, {"login " + account});
    auto row = db.prepare("SELECT failures FROM login_budget WHERE account = ?");
    row.bindAll(account);
    LoginFailure failure;
    // An account without a row counts as having no failures, so this one becomes its first.
    failure.inARow = (row.step() ? static_cast<int>(row.int64(0)) : 0) + 1;
    row.reset();
    // A third failure in a row gives 2000 ms, so next_check becomes nowMs + 2000 in place of the
    // longer hold.
    failure.waitMs = LoginThrottle::waitAfter(failure.inARow).count();
    db.prepare(
          "INSERT INTO login_budget(account, failures, next_check, last_failure) VALUES(?, ?, ?, ?) "
          "ON CONFLICT(account) DO UPDATE SET failures = excluded.failures, next_check = excluded.next_check, "
          "last_failure = excluded.last_failure")
        .bindAll(account, failure.inARow, nowMs + failure.waitMs, nowMs)
        .run();
    // Accounts quiet for long are forgotten.
    db.prepare("DELETE FROM login_budget WHERE last_failure <= ? AND next_check < ?")
        .bindAll(nowMs - kForgetAfterMs, nowMs)
        .run();
    tx.commit();
    return failure;
}

void recordLoginSuccess(Db& db, const std::string& account) {
    QuickCommits quick(db);
    db.prepare("DELETE FROM login_budget WHERE account = ?").bindAll(account).run();
}
