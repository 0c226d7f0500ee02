/*
 * Turns the text of a pack instruction, such as "int len; bin *buf(len);", into a list of
 * ParsedItem, one per non-empty statement. InstructionTokens cuts the text, and parsePackInstruct
 * tracks with typeSeen and nameSeen which part of a statement may come next. Names stay views into
 * the text, so the text must outlive the items, and dimensions are left unread inside the name.
 * The tables of types and dimension constants that lookups rely on are defined here too.
 */
#include <algorithm>
#include <cstring>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/pack_item.h"

// Row order matters: packTypeLookup returns the row number, and the parser stores that number as
// the item's type index.
const PackTypeRow primitiveTypeTable[PACK_TYPE_COUNT] = {
    {"char", 1}, {"bin", 1}, {"str", 1}, {"piStr", 1}, {"int", 4}, {"double", 8}, {"struct", -1}, {"?", -1}, {"%", -1},
};

// The end row must stay last, since constantValue runs until it meets that name and has no other
// bound.
const DimensionConstant dimensionConstantTable[] = {
    {"HEADER_TYPE_LEN", 16},  {"NAME_LEN", 64},
    {"LONG_NAME_LEN", 256},   {"MAX_NAME_LEN", 1088},
    {"SHORT_STR_LEN", 32},    {"TIME_LEN", 32},
    {"DIR_LEN", 256},         {"ERR_MSG_LEN", 1024},
    {"MAX_SQL_ATTR", 50},     {"RULE_SET_DEF_LENGTH", 1088},
    {"META_STR_LEN", 20480},  {"CHALLENGE_LEN", 64},
    {"RESPONSE_LEN", 16},     {"MAX_PASSWORD_LEN", 50},
    {"MAX_ERROR_SIZE", 80},   {"OBJID_DIM", 2},
    {"H5S_MAX_RANK", 32},     {"H5DATASPACE_MAX_RANK", 32},
    {PACK_TABLE_END_NAME, 0},
};

std::string_view childInstructionName(const ParsedItem& item) {
    // A resolved `?` item carries the child instruction in textValue and its own field name in
    // name, so textValue goes first. A plain struct item is named after its child.
    if (item.textValue[0] != '\0') return std::string_view(item.textValue);
    return itemNameProper(item);
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// These split off without blanks, so "int *p;" gives four tokens. "#" and "%" are not in the set
// and count as marks only when they form a token alone.
bool isSingleCharToken(char c) { return c == '*' || c == ';' || c == '?' || c == '$'; }

class InstructionTokens {
public:
    explicit InstructionTokens(std::string_view text) : text_(text) {}

    // Next token; false at the end of the text.
    bool next(std::string_view* token) {
        skipBlanks();
        if (pos_ >= text_.size()) return false;
        size_t start = pos_;
        if (isSingleCharToken(text_[pos_])) {
            ++pos_;
        } else {
            while (pos_ < text_.size() && !isBlank(text_[pos_]) && !isSingleCharToken(text_[pos_])) ++pos_;
        }
        *token = text_.substr(start, pos_ - start);
        return true;
    }

    // The rest of the statement, up to and not including the next ";".
    // False when no ";" follows.
    bool restOfStatement(std::string_view* token) {
        skipBlanks();
        size_t end = text_.find(';', pos_);
        if (end == std::string_view::npos) {
            pos_ = text_.size();
            return false;
        }
        *token = text_.substr(pos_, end - pos_);
        // The ";" is left unread so that the parser's main loop meets it and closes the item.
        pos_ = end;
        return true;
    }

private:
    void skipBlanks() {
        while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

int packTypeLookup(std::string_view word) {
    // The search ends at struct, so "?" and "%" do not match as plain type words.
    for (int i = 0; i <= PACK_STRUCT_TYPE; ++i) {
        if (word == primitiveTypeTable[i].name) return i;
    }
    return -1;
}

int parseError(const char* format, std::string_view text) {
    writeLog(LOG_ERROR, format, static_cast<int>(text.size()), text.data());
    return SYS_PACK_INSTRUCT_FORMAT_ERR;
}

int parseError(const char* format, std::string_view word, std::string_view text) {
    writeLog(LOG_ERROR, format, static_cast<int>(word.size()), word.data(), static_cast<int>(text.size()), text.data());
    return SYS_PACK_INSTRUCT_FORMAT_ERR;
}

int pointerKindOf(std::string_view token) {
    if (token == "*") return A_POINTER;
    if (token == "$") return NO_FREE_POINTER;
    if (token == "#") return NO_PACK_POINTER;
    return NON_POINTER;
}

}  // namespace

// On failure items may still hold the statements parsed before the fault.
int parsePackInstruct(std::string_view text, ParsedItems* items) {
    items->clear();
    InstructionTokens tokens(text);
    ParsedItem item;
    bool typeSeen = false;
    bool nameSeen = false;
    std::string_view token;
    while (tokens.next(&token)) {
        if (token == ";") {
            if (!typeSeen && !nameSeen) continue;
            if (!nameSeen) return parseError("parsePackInstruct: No varName for %.*s", text);
            items->push_back(item);
            item = ParsedItem();
            typeSeen = nameSeen = false;
        } else if (token == "?") {
            if (typeSeen || nameSeen) return parseError("parsePackInstruct: ? position error for %.*s", text);
            std::string_view variable;
            if (!tokens.next(&variable) || (variable.size() == 1 && isSingleCharToken(variable[0]))) {
                return parseError("parsePackInstruct: ? No variable following ? for %.*s", text);
            }
            item.typeIndex = PACK_DEPENDENT_TYPE;
            // A longer variable name is cut to fit, leaving room for the terminator.
            size_t len = std::min(variable.size(), static_cast<size_t>(PACK_TEXT_VALUE_LEN - 1));
            memcpy(item.textValue, variable.data(), len);
            item.textValue[len] = '\0';
            typeSeen = true;
        } else if (token == "%") {
            if (typeSeen || nameSeen) return parseError("parsePackInstruct: %% position error for %.*s", text);
            item.typeIndex = PACK_INT_DEPENDENT_TYPE;
            // The rest of a selector is kept as one unparsed text, so type and name both count as
            // seen. If its ";" is missing, the break leaves the flags set and the check after the
            // loop reports the statement as unterminated.
            typeSeen = nameSeen = true;
            if (!tokens.restOfStatement(&item.name)) break;
            item.nameProper = item.name;
        } else if (int kind = pointerKindOf(token); kind != NON_POINTER) {
            if (!typeSeen || nameSeen) return parseError("parsePackInstruct: * position error for %.*s", text);
            item.pointerKind = kind;
        } else if (!typeSeen) {
            int typeIndex = packTypeLookup(token);
            if (typeIndex < 0) {
                return parseError("parsePackInstruct: packTypeLookup failed for %.*s in %.*s", token, text);
            }
            item.typeIndex = typeIndex;
            typeSeen = true;
        } else if (!nameSeen) {
            item.name = token;
            // "buf[8]" gives "buf"; without a bracket find_first_of returns npos and the whole
            // word is kept.
            item.nameProper = token.substr(0, token.find_first_of("[("));
            nameSeen = true;
        } else {
            return parseError("parsePackInstruct: too many string around %.*s in %.*s", token, text);
        }
    }
    if (typeSeen || nameSeen) {
        return parseError("parsePackInstruct: Pack Instruction %.*s not properly terminated", text);
    }
    return 0;
}
