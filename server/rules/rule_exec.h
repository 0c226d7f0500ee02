#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/rules/rule_lang.h"

// What a running rule may ask of the server around it. Nothing else is
// reachable from a rule: no commands, no server files.
class RuleHost {
public:
    virtual ~RuleHost() = default;
    // Queues a delayed rule whose body is an action list; 0 or a status.
    virtual int queueDelayed(const std::string& ruleName, std::int64_t seconds, const std::string& body,
                             std::string& error) = 0;
    // Has the client upload (put) or download (get) one file; the client's
    // status of the action is returned.
    virtual int clientAction(bool put, const std::string& objPath, const std::string& localPath,
                             std::string& error) = 0;
};

struct RuleOutcome {
    std::string ruleName;                       // name given to delayed rules it queues
    std::string output;                         // what echo wrote
    std::map<std::string, std::string> values;  // input parameters and assigned labels
    std::string error;                          // where and why the rule failed
};

inline constexpr std::int64_t MAX_DELAY_SECONDS = 366LL * 24 * 3600;
inline constexpr size_t MAX_RULE_OUTPUT = 8 * 1024 * 1024;

// Evaluates the condition, runs the actions and, when one fails, the
// recovery actions; the status is that of the failed action (or 0).
int runRule(const Rule& rule, RuleHost& host, RuleOutcome& outcome);
// Runs an action list alone (the body of a delayed rule).
int runActions(const std::vector<RuleAction>& actions, RuleHost& host, RuleOutcome& outcome);
