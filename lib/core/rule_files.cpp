#include "core/rule_files.h"

#include <cctype>
#include <cstring>

#include "core/ms_param.h"

namespace {

constexpr size_t NONE = std::string_view::npos;

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The index after the quoted text that opens at text[at], or NONE when it
// is not closed.
size_t afterQuoted(std::string_view text, size_t at) {
    for (size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return NONE;
}

// The arguments of the call whose '(' is text[open], split at its top-level
// commas; false when the call is not closed.
bool callArguments(std::string_view text, size_t open, std::vector<std::string_view>& args) {
    int depth = 0;
    size_t start = open + 1;
    for (size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = afterQuoted(text, i);
            if (i == NONE) return false;
            --i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            args.push_back(text.substr(start, i - start));
            return true;
        } else if (c == ',' && depth == 1) {
            args.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return false;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// A plain argument trimmed; a quoted one without its quotes and escapes.
bool argumentValue(std::string_view raw, std::string& value) {
    const std::string_view text = trimmed(raw);
    if (text.empty() || text.front() != '"') {
        value = text;
        return true;
    }
    value.clear();
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            value += text[++i];
        } else if (text[i] == '"') {
            return i + 1 == text.size();
        } else {
            value += text[i];
        }
    }
    return false;
}

// The text input parameter labelled "*name" or "name", or null.
const char* inputText(const MsParamArray* inputs, const std::string& label) {
    if (inputs == nullptr || inputs->msParam == nullptr) return nullptr;
    for (const std::string& wanted : {label, label.substr(1)}) {
        for (int i = 0; i < inputs->paramLen; ++i) {
            const MsParam* param = inputs->msParam[i];
            if (param == nullptr || param->label == nullptr || param->type == nullptr) continue;
            if (wanted == param->label && std::strcmp(param->type, STR_MS_T) == 0 && param->inOutStruct != nullptr)
                return static_cast<const char*>(param->inOutStruct);
        }
    }
    return nullptr;
}

// Every *label replaced by its input; false when a label has none.
bool withInputs(const std::string& text, const MsParamArray* inputs, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] != '*' || !(std::isalpha(static_cast<unsigned char>(next)) || next == '_')) {
            out += text[i];
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && isNameChar(text[end])) ++end;
        const char* value = inputText(inputs, text.substr(i, end - i));
        if (value == nullptr) return false;
        out += value;
        i = end - 1;
    }
    return true;
}

// The file of the client action whose name ends before text[at], if any.
void addActionFile(std::string_view text, size_t at, RuleFileUse use, const MsParamArray* inputs,
                   std::vector<RuleFile>& files) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::vector<std::string_view> args;
    if (at >= text.size() || text[at] != '(' || !callArguments(text, at, args) || args.size() != 2) return;
    std::string value, path;
    if (argumentValue(args[1], value) && withInputs(value, inputs, path) && !path.empty()) files.push_back({path, use});
}

}  // namespace

std::vector<RuleFile> ruleFiles(const ExecMyRuleInp& execMyRuleInp) {
    const std::string_view text(execMyRuleInp.myRule, strnlen(execMyRuleInp.myRule, META_STR_LEN));
    std::vector<RuleFile> files;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '"') {
            i = afterQuoted(text, i);
            if (i == NONE) break;
            continue;
        }
        if (!isNameChar(text[i]) || (i > 0 && isNameChar(text[i - 1]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && isNameChar(text[end])) ++end;
        const std::string_view word = text.substr(i, end - i);
        if (word == "clientPut" || word == "clientGet")
            addActionFile(text, end, word == "clientPut" ? RuleFileUse::Upload : RuleFileUse::Download,
                          execMyRuleInp.inpParamArray, files);
        i = end;
    }
    return files;
}

bool hasControlChar(std::string_view name) {
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}
