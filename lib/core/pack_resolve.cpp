/*
 * Settles what the names inside a pack instruction stand for: the text behind a struct name, the
 * number behind a dimension, and the real item behind a `?` or `%`. Lookups walk a chain of
 * ItemFrames outwards and see only items before current, so the caller has to step through the
 * items in order and store int and piStr values before a later item needs them. resolveCurrentItem
 * rewrites the frame in place. Dimensions take one of two routes with the same rules, a plan made
 * ahead or a scan of the name.
 */
#include "core/pack_resolve.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/pack_tables.h"

namespace {

int formatError(const char* format, std::string_view text) {
    writeLog(LOG_ERROR, format, static_cast<int>(text.size()), text.data());
    return SYS_PACK_INSTRUCT_FORMAT_ERR;
}

const char* findInTable(const PackItem* table, std::string_view name) {
    if (table == nullptr) return nullptr;
    for (const PackItem* row = table; row->name != nullptr; ++row) {
        if (strcmp(row->name, PACK_TABLE_END_NAME) == 0) break;
        // A row without text gives "", so that null keeps meaning that the name is not in the
        // table.
        if (name == row->name) return row->packInstruct != nullptr ? row->packInstruct : "";
    }
    return nullptr;
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int constantValue(std::string_view text, int* value) {
    for (const DimensionConstant* row = dimensionConstantTable; strcmp(row->name, PACK_TABLE_END_NAME) != 0; ++row) {
        if (text == row->name) {
            *value = row->value;
            return 0;
        }
    }
    return SYS_PACK_INSTRUCT_FORMAT_ERR;
}

int digitsValue(std::string_view text, int* value) {
    // Ten digits keep stoll within range, and the next test then splits 2147483647, which passes,
    // from 2147483648, which does not. The caller must have checked that the text is all digits.
    if (text.size() > 10) return SYS_PACK_INSTRUCT_FORMAT_ERR;
    long long number = std::stoll(std::string(text));
    if (number > INT32_MAX) return SYS_PACK_INSTRUCT_FORMAT_ERR;
    *value = static_cast<int>(number);
    return 0;
}

// Quick filter before a search by name. The mask is built on first use from the int and piStr
// names of the frame. A clear bit proves the name absent, but a set bit may belong to another
// name, so the search still compares. Code that adds or removes items has to clear nameMaskValid.
bool mayHoldName(const ItemFrame& frame, uint64_t bit) {
    if (!frame.nameMaskValid) {
        frame.nameMask = 0;
        for (const ParsedItem& item : frame.items) {
            if (item.typeIndex == PACK_INT_TYPE || item.typeIndex == PACK_PI_STR_TYPE) {
                frame.nameMask |= itemNameBit(itemNameProper(item));
            }
        }
        frame.nameMaskValid = true;
    }
    return (frame.nameMask & bit) != 0;
}

// Nearest earlier item of the type and name (whose itemNameBit is bit),
// searching outwards.
const ParsedItem* findEarlierItem(std::string_view name, uint64_t bit, int typeIndex, const ItemFrame& frame) {
    for (const ItemFrame* f = &frame; f != nullptr; f = f->parent) {
        if (!mayHoldName(*f, bit)) continue;
        // Starts just below current, so with current at 3 it tries 2, 1, 0, and of two equal names
        // the later one wins.
        for (size_t i = std::min(f->current, f->items.size()); i-- > 0;) {
            const ParsedItem& item = f->items[i];
            if (item.typeIndex == typeIndex && itemNameProper(item) == name) return &item;
        }
    }
    return nullptr;
}

const ParsedItem* findEarlierItem(std::string_view name, int typeIndex, const ItemFrame& frame) {
    return findEarlierItem(name, itemNameBit(name), typeIndex, frame);
}

int resolveStrInItem(ItemFrame& frame) {
    ParsedItem& item = frame.items[frame.current];
    const ParsedItem* selector = findEarlierItem(item.textValue, PACK_PI_STR_TYPE, frame);
    if (selector == nullptr || selector->textValue[0] == '\0') {
        writeLog(LOG_ERROR, "resolveStrInItem: Cannot resolve %s in %.*s", item.textValue,
                 static_cast<int>(item.name.size()), item.name.data());
        return SYS_PACK_INSTRUCT_FORMAT_ERR;
    }
    item.typeIndex = PACK_STRUCT_TYPE;
    // textValue changes meaning here, from the name of the piStr variable to the child instruction
    // it selects. With kind holding "A_PI", `? kind *body` becomes a struct item for A_PI. The
    // name mask stays valid, as it counts neither type.
    memcpy(item.textValue, selector->textValue, sizeof(item.textValue));
    return 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool selectorValueMatches(std::string_view value, int key) {
    // "default" matches any key, so alternatives written after it are not reached. Other values
    // are compared as text, so "02" does not match key 2.
    if (value.find("default") != std::string_view::npos) return true;
    return trimBlanks(value) == std::to_string(key);
}

// Picks the alternative of "key:v,v=instr:v=instr..." for the key's value.
int chooseSelectorAlternative(std::string_view text, const ItemFrame& frame, std::string_view* chosen) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return formatError("resolveIntDepItem: end reached while parsing for key: %.*s", text);
    }
    std::string_view keyName = trimBlanks(text.substr(0, colon));
    int key = 0;
    if (resolveIntInItem(keyName, frame, &key) < 0) {
        return formatError("resolveIntDepItem: resolveIntInItem error for %.*s", keyName);
    }
    // For "kind:1,2=int a:default=str b" and kind 2, the list "1,2" matches at its second value
    // and "int a" is chosen; kind 5 moves past the next ":" and takes "str b". An alternative
    // cannot contain ":", as that ends it.
    size_t pos = colon + 1;
    while (true) {
        size_t equals = text.find('=', pos);
        if (equals == std::string_view::npos) {
            return formatError("resolveIntDepItem: end reached with no PI%.*s", text);
        }
        bool matched = false;
        std::string_view values = text.substr(pos, equals - pos);
        while (!matched) {
            size_t comma = values.find(',');
            matched = selectorValueMatches(values.substr(0, comma), key);
            if (comma == std::string_view::npos) break;
            values.remove_prefix(comma + 1);
        }
        size_t instrEnd = text.find(':', equals + 1);
        if (matched) {
            *chosen = text.substr(equals + 1,
                                  instrEnd == std::string_view::npos ? std::string_view::npos : instrEnd - equals - 1);
            return 0;
        }
        if (instrEnd == std::string_view::npos) {
            return formatError("resolveIntDepItem: end reached with no PI%.*s", text);
        }
        pos = instrEnd + 1;
    }
}

int resolveIntDepItem(ItemFrame& frame) {
    std::string_view chosen;
    int status = chooseSelectorAlternative(frame.items[frame.current].name, frame, &chosen);
    if (status < 0) return status;
    // The parsed items are views into this string, so the frame has to keep it as long as the
    // items. The ";" goes on before parsing, since appending later could move the bytes.
    std::string& owned = frame.ownedTexts.emplace_back(chosen);
    owned += ';';
    ParsedItems spliced;
    if (parsePackInstruct(owned, &spliced) < 0) {
        return formatError("resolveIntDepItem: parsePackFormat error for =%.*s", chosen);
    }
    // The selector gives way to the parsed items, and current now stands on the first of them, or
    // on the item that followed when the alternative is empty. References into frame.items do not
    // survive this.
    auto at = frame.items.erase(frame.items.begin() + static_cast<std::ptrdiff_t>(frame.current));
    frame.items.insert(at, spliced.begin(), spliced.end());
    frame.nameMaskValid = false;
    return 0;
}

}  // namespace

// An empty list gives 1, so a field without dimensions counts as one element. The clamp after each
// factor stops large dimensions from piling up, and a later 0 still brings the result to 0.
long long ItemDims::product(const int* dims, int count) {
    long long result = 1;
    for (int i = 0; i < count; ++i) {
        result *= dims[i];
        if (result > PACK_DIM_PRODUCT_CAP) result = PACK_DIM_PRODUCT_CAP;
    }
    return result;
}

const char* matchPackInstruct(std::string_view name, const PackItem* myPackTable) {
    // The first hit wins, so a row in the caller's table hides a row of the same name in the
    // shared ones.
    for (const PackItem* table : {myPackTable, commonPackTable, apiRecordPackTable}) {
        if (const char* text = findInTable(table, name)) return text;
    }
    writeLog(LOG_ERROR, "matchPackInstruct: Cannot resolve %.*s", static_cast<int>(name.size()), name.data());
    return nullptr;
}

// Digits come first, then an int field, then a constant, so a field named like a constant hides
// it. The field's value is whatever firstInt holds now, so it must have been stored before. An
// unknown name is not logged here.
int resolveIntInItem(std::string_view text, const ItemFrame& frame, int* value) {
    if (allDigits(text)) return digitsValue(text, value);
    if (const ParsedItem* item = findEarlierItem(text, PACK_INT_TYPE, frame)) {
        *value = item->firstInt;
        return 0;
    }
    return constantValue(text, value);
}

bool namesEarlierInt(std::string_view text, const ItemFrame& frame) {
    return !allDigits(text) && findEarlierItem(text, PACK_INT_TYPE, frame) != nullptr;
}

namespace {

// Scans the dimensions of name left to right, handing each dimension text to
// term(text, pointee, &value) and storing the values; faults are logged only
// when log is set.
template <class Term>
int scanDimensions(std::string_view name, bool log, ItemDims* dims, Term term) {
    auto fault = [&](const char* format) { return log ? formatError(format, name) : SYS_PACK_INSTRUCT_FORMAT_ERR; };
    // For "m[3][n](4)" the scan stores 3 and the value of n as array dimensions and 4 as a pointee
    // dimension. It appends to the counts in dims, so callers pass them at 0. Characters before
    // the first bracket are skipped as the name.
    char open = '\0';        // '[' or '(' while a dimension is open
    size_t textStart = 0;    // start of the open dimension's text
    bool cut = false;        // a bracket has been met
    bool strayText = false;  // unbracketed text after the first bracket
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '[' || c == '(') {
            if (open == '[') {
                return fault(c == '[' ? "resolveDepInArray: double [ for %.*s"
                                      : "resolveDepInArray: Got } without [ for %.*s");
            }
            if (open == '(') {
                return fault(c == '[' ? "resolveDepInArray: got ( inside [ for %.*s"
                                      : "resolveDepInArray: got double ( for %.*s");
            }
            if (strayText) return fault("resolveDepInArray: Got } without [ for %.*s");
            open = c;
            textStart = i + 1;
            cut = true;
        } else if (c == ']' || c == ')') {
            bool square = c == ']';
            if (open == (square ? '(' : '[')) {
                return fault(square ? "resolveDepInArray: got ( inside ] for %.*s"
                                    : "resolveDepInArray: got [ inside ) for %.*s");
            }
            if (open == '\0' || i == textStart) {
                return fault(square ? "resolveDepInArray: Got } without [ for %.*s"
                                    : "resolveDepInArray: Got ) without ( for %.*s");
            }
            int& count = square ? dims->arrayDimCount : dims->pointeeDimCount;
            int* list = square ? dims->arrayDims : dims->pointeeDims;
            if (count >= PACK_DIM_LIMIT) {
                if (log) {
                    writeLog(LOG_ERROR, "resolveDepInArray: dimension of %.*s larger than %d",
                             static_cast<int>(name.size()), name.data(), PACK_DIM_LIMIT);
                }
                return SYS_PACK_INSTRUCT_FORMAT_ERR;
            }
            int value = 0;
            if (term(name.substr(textStart, i - textStart), !square, &value) < 0) {
                return fault("resolveDepInArray: resolveIntInItem error for %.*s");
            }
            list[count++] = value;
            open = '\0';
        } else if (cut && open == '\0') {
            // Text after a closed bracket is only noted here and reported at the next opening
            // bracket or at the end, so "a[2]x" and "a[2]x[3]" both fail.
            strayText = true;
        }
    }
    if (open != '\0') {
        return fault(open == '[' ? "resolveDepInArray: Got } without [ for %.*s"
                                 : "resolveDepInArray: Got ) without ( for %.*s");
    }
    if (strayText) return fault("resolveDepInArray: Got } without [ for %.*s");
    return 0;
}

// The integer rule over a planned term; false when it does not resolve.
bool resolveTerm(const DimTerm& term, const ItemFrame& frame, int* value) {
    // A literal of 0 or more marks a digits term. Otherwise the order is that of resolveIntInItem:
    // the field is searched on each call, because it depends on the frame, while the constant was
    // looked up during planning.
    if (term.literal >= 0) {
        *value = term.literal;
        return true;
    }
    if (const ParsedItem* item = findEarlierItem(term.name, term.nameBit, PACK_INT_TYPE, frame)) {
        *value = item->firstInt;
        return true;
    }
    *value = term.constant;
    return term.hasConstant;
}

bool resolvePlannedDims(const DimPlan& plan, const ItemFrame& frame, ItemDims* dims) {
    dims->arrayDimCount = 0;
    dims->pointeeDimCount = 0;
    for (int i = 0; i < plan.termCount; ++i) {
        const DimTerm& term = plan.terms[i];
        int value = 0;
        if (!resolveTerm(term, frame, &value)) return false;
        if (term.pointee) {
            dims->pointeeDims[dims->pointeeDimCount++] = value;
        } else {
            dims->arrayDims[dims->arrayDimCount++] = value;
        }
    }
    return true;
}

}  // namespace

// Does the part of the work that depends on the name alone, without logging. Term names are views
// into name, whose text must outlive them. On false, terms may hold the dimensions before the
// fault.
bool planDimensions(std::string_view name, std::vector<DimTerm>* terms) {
    terms->clear();
    ItemDims dims;
    auto plan = [&](std::string_view text, bool pointee, int* value) {
        DimTerm term;
        term.pointee = pointee;
        term.name = text;
        if (allDigits(text)) {
            if (digitsValue(text, &term.literal) < 0) return SYS_PACK_INSTRUCT_FORMAT_ERR;
        } else {
            term.nameBit = itemNameBit(text);
            // A name that is no constant is still planned, as it may turn out to be an int field
            // once there is a frame to search.
            term.hasConstant = constantValue(text, &term.constant) == 0;
        }
        terms->push_back(term);
        *value = 0;
        return 0;
    };
    return scanDimensions(name, false, &dims, plan) == 0;
}

int resolveDepInArray(const ParsedItem& item, const ItemFrame& frame, ItemDims* dims) {
    // A planned term that does not resolve goes the long way, which logs.
    if (item.dimPlan != nullptr && resolvePlannedDims(*item.dimPlan, frame, dims)) return 0;
    // A failed plan may have left some counts set, and scanDimensions appends, so both start again
    // at 0.
    dims->arrayDimCount = 0;
    dims->pointeeDimCount = 0;
    return scanDimensions(item.name, true, dims, [&](std::string_view text, bool, int* value) {
        return resolveIntInItem(text, frame, value);
    });
}

int resolveCurrentItem(ItemFrame& frame) {
    // Loops because a chosen alternative can begin with a `?` item, or be empty and bring the
    // following item, perhaps another selector, to current. It can also return 0 with current past
    // the last item, so callers must test that before using the item.
    while (frame.current < frame.items.size()) {
        int type = frame.items[frame.current].typeIndex;
        if (type == PACK_DEPENDENT_TYPE) return resolveStrInItem(frame);
        if (type != PACK_INT_DEPENDENT_TYPE) return 0;
        int status = resolveIntDepItem(frame);
        if (status < 0) return status;
    }
    return 0;
}

size_t itemAlignment(const ParsedItem& item) {
    if (item.pointerKind != NON_POINTER || item.typeIndex == PACK_DEPENDENT_TYPE ||
        item.typeIndex == PACK_INT_DEPENDENT_TYPE)
        return alignof(void*);
    switch (item.typeIndex) {
        case PACK_INT_TYPE: return alignof(int32_t);
        case PACK_DOUBLE_TYPE: return alignof(int64_t);
        // 0 says that the item alone does not give the alignment of an inline struct; that depends
        // on the members of its child instruction.
        case PACK_STRUCT_TYPE: return 0;
        default: return 1;
    }
}
