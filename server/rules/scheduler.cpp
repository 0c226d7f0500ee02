/*
 * Polls the queue of delayed rules from one thread and runs what is due. Each pass of loop() calls
 * runDue(), which fetches a batch, claims each rule, parses its stored body, runs the actions
 * through a DelayedRuleHost and logs the outcome. The lock guards stopping_ alone and is released
 * while rules run. The destructor sets that flag, wakes the thread and joins it, so it waits for a
 * pass in progress to end.
 */
#include "server/rules/scheduler.h"

#include <chrono>

#include "core/error_codes.h"
#include "core/log.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/rules/rule_exec.h"
#include "server/rules/rule_lang.h"
#include "server/rules/rule_pending.h"

namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(500);
// Limit per pass: 120 rules due at once take three passes of 50, 50 and 20, with a pause after
// each.
constexpr int BATCH = 50;

// What a delayed rule may do: queue further delayed rules. It has no
// client, so client actions fail.
class DelayedRuleHost : public RuleHost {
public:
    DelayedRuleHost(Db& db, const ServerConfig& config, const PendingRule& rule)
        : db_(db), config_(config), rule_(rule) {}

    int queueDelayed(const std::string& ruleName, std::int64_t seconds, const std::string& body,
                     std::string& error) override {
        // The copy keeps the user name and zone of the running rule; its old id is ignored, as
        // queuePendingRule obtains a new one.
        PendingRule next = rule_;
        next.name = ruleName;
        next.dueTime = catalogueNow() + seconds;
        next.body = body;
        if (int status = refuseLongRuleBody(body, config_.ruleBodyLimit, error); status < 0) return status;
        queuePendingRule(db_, next, config_.host);
        return 0;
    }

    int clientAction(bool, const std::string& objPath, const std::string&, std::string& error) override {
        error = "a delayed rule has no client to transfer " + objPath;
        return SYS_SVR_TO_CLI_MSI_NO_EXIST;
    }

private:
    Db& db_;
    const ServerConfig& config_;
    const PendingRule& rule_;
};

}  // namespace

// thread_ is the last member declared, so the lock, the condition and the flag exist before loop()
// uses them.
RuleScheduler::RuleScheduler(const ServerConfig& config, Catalogue& catalogue)
    : config_(config), catalogue_(catalogue), thread_([this] { loop(); }) {}

RuleScheduler::~RuleScheduler() {
    {
        // Without the lock the flag could change between the waiter's check and its sleep, and the
        // wake-up would be missed.
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RuleScheduler::loop() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        hold.unlock();
        // A catalogue error must not leave the thread function, which would end the process; rules
        // not yet claimed stay queued for a later pass.
        try {
            runDue();
        } catch (const CatalogueError& e) {
            writeLog(LOG_NOTICE, "rule scheduler: %s", e.what());
        }
        hold.lock();
        wake_.wait_for(hold, POLL_INTERVAL, [this] { return stopping_; });
    }
}

void RuleScheduler::runDue() {
    Db& db = catalogue_.db();
    for (const PendingRule& rule : dueRules(db, catalogueNow(), BATCH)) {
        // Claiming comes first, so a rule that fails below is logged and not tried again.
        if (!claimPendingRule(db, rule.id)) continue;
        std::vector<RuleAction> actions;
        RuleOutcome outcome;
        outcome.ruleName = rule.name;
        int status = parseActionList(rule.body, actions, outcome.error);
        DelayedRuleHost host(db, config_, rule);
        if (status == 0) status = runActions(actions, host, outcome);
        if (status < 0)
            writeLog(LOG_NOTICE, "delayed rule %lld (%s) of %s failed, status = %d: %s",
                     static_cast<long long>(rule.id), rule.name.c_str(), rule.userName.c_str(), status,
                     outcome.error.c_str());
        else
            writeLog(LOG_NOTICE, "delayed rule %lld (%s) of %s ran; output: %s", static_cast<long long>(rule.id),
                     rule.name.c_str(), rule.userName.c_str(), outcome.output.c_str());
    }
}
