#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

// The local files a rule may ask this client to move: the last argument of
// each clientPut (an upload) and clientGet (a download) in the rule text,
// with *label replaced by the input parameter of that label. Text in double
// quotes is not an action; an argument in double quotes keeps commas and
// parentheses (\" and \\ escape). An argument whose label has no input is
// left out, so a server cannot widen what the user named.

enum class RuleFileUse { Upload, Download };

struct RuleFile {
    std::string localPath;
    RuleFileUse use;
};

std::vector<RuleFile> ruleFiles(const ExecMyRuleInp& execMyRuleInp);

// True when the name holds a byte below 0x20 or DEL.
bool hasControlChar(std::string_view name);
