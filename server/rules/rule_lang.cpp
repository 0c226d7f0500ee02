/*
 * Turns rule text into Rule and RuleAction values, writes action lists back as text, and resolves
 * labels and conditions when a rule runs. parseRule cuts the text into four sections; parseActions
 * splits a section at semicolons and parseAction splits the arguments at commas, calling
 * parseActions again for the body of "after". Offsets are passed down through each level so that
 * an error can name the character within its section. Labels stay unresolved during parsing, so a
 * separator inside a value cannot change the structure of a rule.
 */
#include "server/rules/rule_lang.h"

#include <cctype>

#include "core/error_codes.h"

namespace {

struct Piece {
    std::string text;
    // Counted from the start of the text that was split; callers add their own base to get a
    // position in the section.
    size_t offset;
};

struct KnownAction {
    const char* name;
    int minArgs;
    int maxArgs;
};

// The counts are those written in the rule text. The body of "after" counts as its second argument
// here, although it is stored in nested and not in args.
constexpr KnownAction KNOWN_ACTIONS[] = {
    {"nop", 0, 0}, {"echo", 1, 1}, {"assign", 2, 2}, {"after", 2, 2}, {"clientPut", 2, 2}, {"clientGet", 2, 2},
};

const KnownAction* findKnown(const std::string& name) {
    for (const auto& known : KNOWN_ACTIONS)
        if (name == known.name) return &known;
    return nullptr;
}

// The number of characters cut from the front goes to lead, which lets a caller keep positions
// exact after trimming.
std::string trim(const std::string& s, size_t* lead = nullptr) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) b++;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) e--;
    if (lead) *lead = b;
    return s.substr(b, e - b);
}

std::string where(const std::string& section, size_t pos) {
    return " (" + section + ", character " + std::to_string(pos + 1) + ")";
}

// Splits at `sep` outside double quotes and parentheses.
int splitTopLevel(const std::string& text, char sep, size_t maxPieces, std::vector<Piece>& pieces, std::string& error,
                  size_t& errPos) {
    pieces.clear();
    int depth = 0;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (quoted) {
            // An escaped character is skipped, so \" does not end the quoted text.
            if (c == '\\' && i + 1 < text.size())
                i++;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '(')
            depth++;
        else if (c == ')' && --depth < 0) {
            error = "unbalanced \")\"";
            errPos = i;
            // Once maxPieces - 1 pieces are cut, the last one takes the rest with its separators.
            // A limit of 1 therefore never splits, and "60, assign(a, b)" with a limit of 2 gives
            // "60" and " assign(a, b)".
            return INPUT_ARG_NOT_WELL_FORMED_ERR;
        } else if (c == sep && depth == 0 && pieces.size() + 1 < maxPieces) {
            pieces.push_back({text.substr(start, i - start), start});
            start = i + 1;
        }
    }
    if (quoted || depth != 0) {
        error = quoted ? "unterminated quoted text" : "missing \")\"";
        errPos = text.size();
        return INPUT_ARG_NOT_WELL_FORMED_ERR;
    }
    // Runs even when nothing follows the last separator, so empty text gives one empty piece and
    // callers must handle it.
    pieces.push_back({text.substr(start), start});
    return 0;
}

// A quoted argument loses its quotes and escapes; a raw one is trimmed.
int argumentValue(const std::string& raw, std::string& value, std::string& error) {
    std::string t = trim(raw);
    // Quotes that do not open the argument are kept as ordinary characters.
    if (t.empty() || t[0] != '"') {
        value = t;
        return 0;
    }
    value.clear();
    for (size_t i = 1; i < t.size(); i++) {
        // Whatever follows a backslash is taken literally, so \n yields the letter n and not a
        // line break.
        if (t[i] == '\\' && i + 1 < t.size()) {
            value += t[++i];
        } else if (t[i] == '"') {
            if (i + 1 != t.size()) {
                error = "text after a closing quote";
                return INPUT_ARG_NOT_WELL_FORMED_ERR;
            }
            return 0;
        } else {
            value += t[i];
        }
    }
    error = "unterminated quoted text";
    return INPUT_ARG_NOT_WELL_FORMED_ERR;
}

// Declared ahead because parseAction and parseActions call each other for nested bodies.
int parseActions(const std::string& text, const std::string& section, size_t base, std::vector<RuleAction>& out,
                 std::string& error);

int parseAction(const std::string& raw, const std::string& section, size_t offset, RuleAction& action,
                std::string& error) {
    size_t lead = 0;
    std::string t = trim(raw, &lead);
    size_t pos = offset + lead;
    action.position = pos;
    size_t i = 0;
    while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_')) i++;
    action.name = t.substr(0, i);
    if (action.name.empty() || std::isdigit(static_cast<unsigned char>(action.name[0]))) {
        error = "an action name is expected" + where(section, pos);
        return INPUT_ARG_NOT_WELL_FORMED_ERR;
    }
    const KnownAction* known = findKnown(action.name);
    if (!known) {
        error = "unknown action \"" + action.name + "\"" + where(section, pos);
        return NO_RULE_OR_MSI_FUNCTION_FOUND_ERR;
    }
    // Trimming allows space between the name and its parenthesis, as in "echo (x)".
    std::string rest = trim(t.substr(i));
    std::string inner;
    bool hasParens = !rest.empty();
    if (hasParens) {
        // A lone "(" fails this test because its last character is not ")". The text has at least
        // two characters afterwards, so the subtraction of 2 below cannot wrap around.
        if (rest.front() != '(' || rest.back() != ')') {
            error = "\"(\" ARGUMENTS \")\" expected after " + action.name + where(section, pos);
            return INPUT_ARG_NOT_WELL_FORMED_ERR;
        }
        inner = rest.substr(1, rest.size() - 2);
    }
    if (!hasParens || trim(inner).empty()) {
        // Empty parentheses count as one empty argument: echo() is accepted and prints a blank
        // line, while a bare echo is refused. Actions with two arguments fail either way.
        if (known->minArgs > 1 || (known->minArgs == 1 && !hasParens)) {
            error = action.name + " needs " + std::to_string(known->minArgs) + " argument(s)" + where(section, pos);
            return INPUT_ARG_NOT_WELL_FORMED_ERR;
        }
        if (known->minArgs == 1) action.args.push_back("");
        return 0;
    }
    // Only the name and white space can precede the first "(", so this is the offset of the first
    // argument character: for "echo(x)" at position 0 it is 5.
    size_t innerBase = pos + t.find('(') + 1;
    std::vector<Piece> pieces;
    size_t errPos = 0;
    // With one piece, echo(a, b) prints "a, b". With two, the body of "after" keeps its own
    // commas. The others get room beyond their maximum, so that surplus arguments are counted and
    // refused below.
    size_t maxPieces = action.name == "echo" ? 1 : action.name == "after" ? 2 : 64;
    int status = splitTopLevel(inner, ',', maxPieces, pieces, error, errPos);
    if (status < 0) {
        error += where(section, innerBase + errPos);
        return status;
    }
    if (static_cast<int>(pieces.size()) < known->minArgs || static_cast<int>(pieces.size()) > known->maxArgs) {
        error = action.name + " takes " + std::to_string(known->maxArgs) + " argument(s), got " +
                std::to_string(pieces.size()) + where(section, pos);
        return INPUT_ARG_NOT_WELL_FORMED_ERR;
    }
    for (size_t k = 0; k < pieces.size(); k++) {
        if (action.name == "after" && k == 1) {
            // The body's base includes its offset in the enclosing action, so errors at any
            // nesting depth still count from the start of the section.
            status = parseActions(pieces[k].text, section, innerBase + pieces[k].offset, action.nested, error);
            if (status < 0) return status;
            continue;
        }
        std::string value;
        status = argumentValue(pieces[k].text, value, error);
        if (status < 0) {
            error += where(section, innerBase + pieces[k].offset);
            return status;
        }
        action.args.push_back(value);
    }
    return 0;
}

int parseActions(const std::string& text, const std::string& section, size_t base, std::vector<RuleAction>& out,
                 std::string& error) {
    std::vector<Piece> pieces;
    size_t errPos = 0;
    int status = splitTopLevel(text, ';', SIZE_MAX, pieces, error, errPos);
    if (status < 0) {
        error += where(section, base + errPos);
        return status;
    }
    for (const auto& piece : pieces) {
        // Blank pieces are skipped, so a trailing or doubled semicolon is harmless and a blank
        // section gives an empty list.
        if (trim(piece.text).empty()) continue;
        RuleAction action;
        status = parseAction(piece.text, section, base + piece.offset, action, error);
        if (status < 0) return status;
        out.push_back(std::move(action));
    }
    return 0;
}

// The inverse of argumentValue: it escapes just the two characters that have a meaning inside
// quotes, so any argument reads back unchanged.
std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

}  // namespace

int parseRule(const std::string& text, Rule& rule, std::string& error) {
    rule = Rule{};
    std::vector<std::string> sections;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); i++) {
        // Every "|" separates, even one inside quotes, because quoting is not examined at this
        // level. The loop runs one step past the text to close the last section.
        if (i == text.size() || text[i] == '|') {
            sections.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (sections.size() != 4) {
        error = "a rule is name|condition|actions|recovery with exactly three \"|\", found " +
                std::to_string(sections.size() - 1);
        return INPUT_ARG_NOT_WELL_FORMED_ERR;
    }
    rule.name = trim(sections[0]);
    if (rule.name.empty() || rule.name.size() >= 64) {
        error = rule.name.empty() ? "the rule has no name" : "the rule name is longer than 63 characters";
        return INPUT_ARG_NOT_WELL_FORMED_ERR;
    }
    for (char c : rule.name) {
        if (static_cast<unsigned char>(c) < 0x20) {
            error = "control character in the rule name";
            return INPUT_ARG_NOT_WELL_FORMED_ERR;
        }
    }
    rule.condition = trim(sections[1]);
    bool ignored = false;
    std::string condError;
    // A null params checks the syntax alone, as labels have no values yet; the result is not used.
    if (evaluateCondition(rule.condition, nullptr, ignored, condError) == INPUT_ARG_NOT_WELL_FORMED_ERR) {
        error = condError;
        return INPUT_ARG_NOT_WELL_FORMED_ERR;
    }
    int status = parseActions(sections[2], "actions", 0, rule.actions, error);
    if (status < 0) return status;
    return parseActions(sections[3], "recovery", 0, rule.recovery, error);
}

// Reads the form that actionsText writes. On failure, actions may still hold those parsed before
// the error.
int parseActionList(const std::string& text, std::vector<RuleAction>& actions, std::string& error) {
    actions.clear();
    return parseActions(text, "actions", 0, actions, error);
}

std::string actionsText(const std::vector<RuleAction>& actions) {
    std::string out;
    for (const auto& action : actions) {
        if (!out.empty()) out += "; ";
        out += action.name;
        if (action.name == "nop") continue;
        out += "(";
        for (size_t k = 0; k < action.args.size(); k++) out += (k ? ", " : "") + quoted(action.args[k]);
        // The nested list is written without quotes, since the parser expects actions there:
        // after("60", echo("hi")).
        if (action.name == "after") out += ", " + actionsText(action.nested);
        out += ")";
    }
    return out;
}

int substituteLabels(const std::string& text, const std::map<std::string, std::string>& params, std::string& out,
                     std::string& error) {
    out.clear();
    for (size_t i = 0; i < text.size(); i++) {
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        // A star starts a label only before a letter or underscore, so "2*3" and a final star stay
        // as they are.
        if (text[i] != '*' || !(std::isalpha(static_cast<unsigned char>(next)) || next == '_')) {
            out += text[i];
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) end++;
        std::string label = text.substr(i, end - i);
        auto found = params.find(label);
        // The name with its star is tried first, then without it, so a value stored under "*x"
        // wins over one stored under "x".
        if (found == params.end()) found = params.find(label.substr(1));
        if (found == params.end()) {
            error = "no parameter has the label " + label;
            return UNKNOWN_PARAM_IN_RULE_ERR;
        }
        out += found->second;
        // Scanning resumes after the label in the source text, so stars inside an inserted value
        // are not expanded. The loop's own increment makes up for the 1.
        i = end - 1;
    }
    return 0;
}

int evaluateCondition(const std::string& condition, const std::map<std::string, std::string>* params, bool& result,
                      std::string& error) {
    std::string c = trim(condition);
    if (c.empty() || c == "true") {
        result = true;
        return 0;
    }
    if (c == "false") {
        result = false;
        return 0;
    }
    bool quotedText = false;
    // Stopping one character early keeps the look at c[i + 1] in range.
    for (size_t i = 0; i + 1 < c.size(); i++) {
        if (quotedText) {
            if (c[i] == '\\')
                i++;
            else if (c[i] == '"')
                quotedText = false;
            continue;
        }
        if (c[i] == '"') {
            quotedText = true;
            continue;
        }
        // The first operator outside quotes splits the condition, and anything after it belongs to
        // the right side.
        if ((c[i] == '=' || c[i] == '!') && c[i + 1] == '=') {
            std::string lhs, rhs;
            int status = argumentValue(c.substr(0, i), lhs, error);
            if (status == 0) status = argumentValue(c.substr(i + 2), rhs, error);
            if (status < 0) {
                error.insert(0, "condition: ");
                return status;
            }
            // Without params the result is left untouched. Labels are replaced after the split, so
            // a value containing "==" is merely compared.
            if (params) {
                std::string l, r;
                status = substituteLabels(lhs, *params, l, error);
                if (status == 0) status = substituteLabels(rhs, *params, r, error);
                if (status < 0) return status;
                // The comparison is of text, so "1" and "01" differ. For 1 != 2 both sides of the
                // middle == are false, which makes the result true.
                result = (l == r) == (c[i] == '=');
            }
            return 0;
        }
    }
    error = "condition must be empty, true, false, or TERM == TERM / TERM != TERM";
    return INPUT_ARG_NOT_WELL_FORMED_ERR;
}
