/*
 * Executes parsed rules against a RuleHost, with RuleOutcome carrying labels, output and error
 * text from one action to the next. runRule tests the condition and hands the list to runActions,
 * which calls runOne for each action until one returns a negative status. Labels in arguments are
 * replaced just before an action runs, so it sees what earlier assigns stored. Arguments are
 * indexed without checking their number, which relies on the counts that the parser enforces.
 */
#include "server/rules/rule_exec.h"

#include <cerrno>
#include <cstdlib>

#include "core/error_codes.h"

namespace {

int substituted(const std::string& text, RuleOutcome& outcome, std::string& out) {
    return substituteLabels(text, outcome.values, out, outcome.error);
}

// Labels in a delayed body are replaced now: the parameters are gone when it runs.
int substituteAll(std::vector<RuleAction>& actions, RuleOutcome& outcome) {
    for (auto& action : actions) {
        for (auto& arg : action.args) {
            std::string value;
            // The result needs its own string, because substituteLabels clears its output before
            // it reads the text.
            int status = substituted(arg, outcome, value);
            if (status < 0) return status;
            arg = value;
        }
        int status = substituteAll(action.nested, outcome);
        if (status < 0) return status;
    }
    return 0;
}

int parseSeconds(const std::string& text, std::int64_t& seconds) {
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // The check on end rejects "60s", and errno catches a number too large for long long. The
    // upper limit comes to 31622400 seconds.
    if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > MAX_DELAY_SECONDS) return -1;
    seconds = value;
    return 0;
}

int runOne(const RuleAction& action, RuleHost& host, RuleOutcome& outcome) {
    std::vector<std::string> args;
    if (action.name != "after") {
        for (const auto& arg : action.args) {
            // With assign(*n, 5) the key stored is "*n" itself, which substituteLabels looks up
            // before "n".
            if (action.name == "assign" && args.empty()) {  // the label itself is not replaced
                args.push_back(arg);
                continue;
            }
            std::string value;
            int status = substituted(arg, outcome, value);
            if (status < 0) return status;
            args.push_back(value);
        }
    }
    if (action.name == "nop") return 0;
    if (action.name == "echo") {
        // The extra 1 is the newline. Testing before the append keeps the output from ever passing
        // the limit.
        if (outcome.output.size() + args[0].size() + 1 > MAX_RULE_OUTPUT) {
            outcome.error = "the rule output is larger than " + std::to_string(MAX_RULE_OUTPUT) + " bytes";
            return ACTION_FAILED_ERR;
        }
        outcome.output += args[0] + "\n";
        return 0;
    }
    if (action.name == "assign") {
        if (args[0].empty()) {
            outcome.error = "assign needs a label";
            return INPUT_ARG_NOT_WELL_FORMED_ERR;
        }
        outcome.values[args[0]] = args[1];
        return 0;
    }
    if (action.name == "after") {
        std::string secondsText;
        int status = substituted(action.args[0], outcome, secondsText);
        if (status < 0) return status;
        std::int64_t seconds = 0;
        if (parseSeconds(secondsText, seconds) < 0) {
            outcome.error = "after: \"" + secondsText + "\" is not a number of seconds from 0 to " +
                            std::to_string(MAX_DELAY_SECONDS);
            return INPUT_ARG_NOT_WELL_FORMED_ERR;
        }
        // The parsed action is const, so labels are replaced in a copy: after(60, echo(*x)) with
        // *x = hi queues the text echo("hi").
        std::vector<RuleAction> body = action.nested;
        status = substituteAll(body, outcome);
        if (status < 0) return status;
        return host.queueDelayed(outcome.ruleName, seconds, actionsText(body), outcome.error);
    }
    bool put = action.name == "clientPut";
    if (args[0].empty() || args[1].empty()) {
        outcome.error = action.name + " needs an object path and a local path";
        return INPUT_ARG_NOT_WELL_FORMED_ERR;
    }
    int status = host.clientAction(put, args[0], args[1], outcome.error);
    if (status < 0 && outcome.error.empty()) outcome.error = action.name + " of " + args[0] + " failed on the client";
    return status;
}

}  // namespace

int runActions(const std::vector<RuleAction>& actions, RuleHost& host, RuleOutcome& outcome) {
    for (size_t i = 0; i < actions.size(); i++) {
        int status = runOne(actions[i], host, outcome);
        if (status < 0) {
            // In "nop; echo(*x)" without a value for *x, the text begins "action 2 (echo,
            // character 6)", since echo stands at offset 5.
            outcome.error = "action " + std::to_string(i + 1) + " (" + actions[i].name + ", character " +
                            std::to_string(actions[i].position + 1) + "): " + outcome.error;
            return status;
        }
    }
    return 0;
}

int runRule(const Rule& rule, RuleHost& host, RuleOutcome& outcome) {
    outcome.ruleName = rule.name;
    bool run = true;
    int status = evaluateCondition(rule.condition, &outcome.values, run, outcome.error);
    if (status < 0) {
        outcome.error = "rule " + rule.name + ", condition: " + outcome.error;
        return status;
    }
    if (!run) return 0;
    status = runActions(rule.actions, host, outcome);
    if (status >= 0) return 0;
    std::string failure = "rule " + rule.name + ", " + outcome.error;
    // Recovery works on a copy, so it sees the labels and output left by the failed actions, while
    // labels it assigns itself are dropped. The copied error is cleared because runOne adds its
    // own text for a failed client action only when the error is empty.
    RuleOutcome recovery = outcome;
    recovery.error.clear();
    int recoveryStatus = runActions(rule.recovery, host, recovery);
    // The copy started with the earlier output, so this assignment loses none of it.
    outcome.output = recovery.output;
    outcome.error = failure;
    if (recoveryStatus < 0) outcome.error += "; recovery " + recovery.error;
    return status;
}
