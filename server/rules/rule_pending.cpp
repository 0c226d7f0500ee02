/*
 * Keeps each delayed rule as two rows under one id, and queues or claims the pair in one
 * transaction. queuePendingRule inserts both rows, dueRules lists the rules whose time has come
 * without removing them, and claimPendingRule deletes a rule and reports whether this call was the
 * one that took it. A caller therefore claims each listed rule before running it, since the list
 * may be out of date by then.
 */
#include "server/rules/rule_pending.h"

#include "core/error_codes.h"
#include "server/catalogue/db.h"

namespace {

void dropOrphanBodies(Db& db) {
    db.exec("DELETE FROM pending_rule_bodies WHERE rule_id NOT IN (SELECT rule_id FROM pending_rules)");
}

}  // namespace

int refuseLongRuleBody(const std::string& body, std::size_t limit, std::string& error) {
    // The limit itself still fits: with a limit of 1000, a body of 1000 bytes passes and one of
    // 1001 is refused.
    if (body.size() <= limit) return 0;
    error = "the delayed rule's body is " + std::to_string(body.size()) + " bytes, more than the " +
            std::to_string(limit) + " this server keeps (ruleBodyLimit)";
    return USER_STRLEN_TOOLONG;
}

std::int64_t queuePendingRule(Db& db, const PendingRule& rule, const std::string& address) {
    Transaction tx(db, {});
    const std::int64_t id =
        db.prepare(
              "INSERT INTO pending_rules(rule_name, user_name, exe_address, exe_time, exe_frequency, priority, "
              "estimated_exe_time, last_exe_time, exec_status) VALUES(?, ?, ?, ?, '', '5', '0', '', 'waiting') "
              "RETURNING rule_id")
            .bindAll(rule.name, rule.userName, address, std::to_string(rule.dueTime))
            .returnedId();
    // A body left behind by a deletion elsewhere may hold a reused id.
    db.prepare("INSERT OR REPLACE INTO pending_rule_bodies(rule_id, user_zone, body) VALUES(?, ?, ?)")
        .bindAll(id, rule.userZone, rule.body)
        .run();
    tx.commit();
    return id;
}

std::vector<PendingRule> dueRules(Db& db, std::int64_t now, int limit) {
    dropOrphanBodies(db);
    // exe_time was bound as text, so the casts make comparison and order numeric; as text, "999"
    // would come after "1000".
    auto s = db.prepare(
        "SELECT p.rule_id, p.rule_name, p.user_name, b.user_zone, CAST(p.exe_time AS INTEGER), b.body "
        "FROM pending_rules p JOIN pending_rule_bodies b ON b.rule_id = p.rule_id "
        "WHERE CAST(p.exe_time AS INTEGER) <= ? ORDER BY CAST(p.exe_time AS INTEGER), p.rule_id LIMIT ?");
    s.bindAll(now, limit);
    std::vector<PendingRule> rules;
    while (s.step()) rules.push_back({s.int64(0), s.text(1), s.text(2), s.text(3), s.int64(4), s.text(5)});
    return rules;
}

bool claimPendingRule(Db& db, std::int64_t id) {
    Transaction tx(db, {});  // of two claims of one rule, the second deletes nothing
    db.prepare("DELETE FROM pending_rules WHERE rule_id = ?").bindAll(id).run();
    // Read before the next delete, which would replace the count.
    bool claimed = db.changes() > 0;
    db.prepare("DELETE FROM pending_rule_bodies WHERE rule_id = ?").bindAll(id).run();
    tx.commit();
    return claimed;
}
