#include "dialogs/rule_file.h"

#include <fstream>

namespace {

constexpr int kRuleFileLines = 3;

// Reads one line into line; false at the end of the file. More than
// maxBytes bytes before the line end sets tooLong and stops reading.
bool readLine(std::istream& in, size_t maxBytes, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    char c;
    bool any = false;
    while (in.get(c)) {
        any = true;
        if (c == '\n') break;
        if (c == '\r' && in.peek() == '\n') {
            in.get(c);
            break;
        }
        if (line.size() == maxBytes) {
            tooLong = true;
            return true;
        }
        line += c;
    }
    return any;
}

}  // namespace

RuleFile readRuleFile(const std::string& path, size_t maxLineBytes) {
    RuleFile file;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        file.error = RuleFile::Error::CannotOpen;
        return file;
    }
    std::string line;
    bool tooLong = false;
    while (static_cast<int>(file.lines.size()) < kRuleFileLines && readLine(in, maxLineBytes, line, tooLong)) {
        if (tooLong) {
            file.error = RuleFile::Error::LineTooLong;
            file.tooLongLine = static_cast<int>(file.lines.size()) + 1;
            file.lines.clear();
            return file;
        }
        file.lines.push_back(line);
    }
    if (file.lines.empty()) file.error = RuleFile::Error::CannotRead;
    return file;
}
