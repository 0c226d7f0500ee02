#pragma once

#include <string>

// The text without blanks at either end, as the explorer's dialogs read
// their fields.
inline std::string trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}
