#pragma once

#include <map>
#include <string>
#include <vector>

// The rule language of nimbo-server (README: "Rules in nimbo-server").
//
//   rule      := name "|" condition "|" actions "|" recovery
//   actions   := action { ";" action }          empty pieces are skipped
//   action    := ident [ "(" args ")" ]
//   args      := arg { "," arg }                split at top-level commas
//   arg       := "quoted \"text\"" | raw text with balanced parentheses
//   condition := "" | "true" | "false" | term ("==" | "!=") term
//
// Actions: nop, echo(TEXT), assign(LABEL, TEXT), after(SECONDS, ACTIONS),
// clientPut(OBJPATH, LOCALPATH), clientGet(OBJPATH, LOCALPATH).
// "*label" in a text is replaced by the parameter of that label.

struct RuleAction {
    std::string name;
    std::vector<std::string> args;   // raw argument texts (quotes removed)
    std::vector<RuleAction> nested;  // the ACTIONS of after()
    size_t position = 0;             // character offset in its section
};

struct Rule {
    std::string name;
    std::string condition;
    std::vector<RuleAction> actions;
    std::vector<RuleAction> recovery;
};

// Parses a rule text. On failure returns INPUT_ARG_NOT_WELL_FORMED_ERR (bad
// syntax) or NO_RULE_OR_MSI_FUNCTION_FOUND_ERR (unknown action), with a
// message that names the section and character position.
int parseRule(const std::string& text, Rule& rule, std::string& error);

// Parses an action list alone (the stored body of a delayed rule).
int parseActionList(const std::string& text, std::vector<RuleAction>& actions, std::string& error);

// Evaluates a condition with the parameters; without parameters it only
// checks the syntax (INPUT_ARG_NOT_WELL_FORMED_ERR).
int evaluateCondition(const std::string& condition, const std::map<std::string, std::string>* params, bool& result,
                      std::string& error);

// Canonical text of actions: every argument quoted, so it parses back to the
// same actions. Used to store the body of a delayed rule.
std::string actionsText(const std::vector<RuleAction>& actions);

// Replaces every "*label" by its value (the label is looked up with and
// without the "*"); a "*" not followed by a letter or "_" stays as it is.
// UNKNOWN_PARAM_IN_RULE_ERR names a label without a value.
int substituteLabels(const std::string& text, const std::map<std::string, std::string>& params, std::string& out,
                     std::string& error);
