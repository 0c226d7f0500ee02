#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Db;

// Delayed rules: one row of the catalogue's pending_rules (the columns
// 1000..1011 that clients query) plus the action list to run, kept in
// pending_rule_bodies under the same id. A body whose row was deleted (API
// 624) is dropped the next time due rules are looked up.

struct PendingRule {
    std::int64_t id = 0;
    std::string name;
    std::string userName;
    std::string userZone;
    std::int64_t dueTime = 0;
    std::string body;
};

// USER_STRLEN_TOOLONG, with the reason in error, for a body longer than
// limit bytes; else 0.
int refuseLongRuleBody(const std::string& body, std::size_t limit, std::string& error);

// Queues a rule; returns its id.
std::int64_t queuePendingRule(Db& db, const PendingRule& rule, const std::string& address);

// Rules due at `now` (at most `limit`), oldest first.
std::vector<PendingRule> dueRules(Db& db, std::int64_t now, int limit);

// Removes a due rule before it runs; false when it is gone already (deleted
// by its owner in between).
bool claimPendingRule(Db& db, std::int64_t id);
