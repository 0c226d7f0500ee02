#pragma once

#include <string>
#include <vector>

// The rule text, input and output of a rule file: its first three lines.
struct RuleFile {
    enum class Error { None, CannotOpen, CannotRead, LineTooLong };
    Error error = Error::None;
    int tooLongLine = 0;             // 1-based number of the line that is too long
    std::vector<std::string> lines;  // up to three, without their line ends
};

// Reads up to three whole lines of at most maxLineBytes bytes each (line
// end not counted). A longer line fails the whole read; an empty file gives
// CannotRead.
RuleFile readRuleFile(const std::string& path, size_t maxLineBytes);
