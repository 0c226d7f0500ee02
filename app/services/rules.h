#pragma once

#include <string>
#include <vector>

#include "core/conn.h"
#include "core/records.h"

// Running rules and managing the user's pending (delayed) rules.

// Runs a rule. inputParams: "name=value" pieces joined by single '%' ("%%"
// stays inside a piece; one leading '\' of a value is dropped); empty or
// "null" sends none. outputDesc "null" asks for nothing. The rule's printed
// output goes to output.
int nimboWinExecRule(ClientConn* conn, const std::string& ruleText, const std::string& inputParams,
                     const std::string& outputDesc, std::string& output);

// The (label, value) parameters of an input text, as nimboWinExecRule sends
// them.
std::vector<std::pair<std::string, std::string>> nimboWinSplitRuleInput(const std::string& inputParams);

// Ids and descriptions of a user's pending rules (optionally only those of
// one name). The lists are replaced only when rules were found.
int nimboWinListPendingRules(ClientConn* conn, const std::string& userName, const std::string& ruleName,
                             std::vector<std::string>& ids, std::vector<std::string>& texts);
// One id and one "label: value\r\n" text per row of a reply page; labels[i]
// names column i.
void nimboWinFormatRuleRows(ClientConn* conn, const GenQueryOut& page, const std::vector<std::string>& labels,
                            std::vector<std::string>& ids, std::vector<std::string>& texts);

int nimboWinDeletePendingRule(ClientConn* conn, const std::string& ruleId);

// Labels of the pending-rule columns 1000 to 1011.
const std::vector<std::string>& nimboWinPendingRuleLabels();
