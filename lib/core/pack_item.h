#pragma once

// Internal vocabulary of the packing engine: the type table, parsed items and
// the list of items of one record being walked.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pack.h"

// Row numbers of primitiveTypeTable.
enum PackType : int {
    PACK_CHAR_TYPE = 0,
    PACK_BIN_TYPE = 1,
    PACK_STR_TYPE = 2,
    PACK_PI_STR_TYPE = 3,
    PACK_INT_TYPE = 4,
    PACK_DOUBLE_TYPE = 5,
    PACK_STRUCT_TYPE = 6,
    PACK_DEPENDENT_TYPE = 7,
    PACK_INT_DEPENDENT_TYPE = 8,
};

inline constexpr int PACK_TYPE_COUNT = 9;

// Pointer marks: none, `*`, `$` (never freed after packing), `#` (bytes sent
// out of line).
enum PackPointerKind : int {
    NON_POINTER = 0,
    A_POINTER = 1,
    NO_FREE_POINTER = 2,
    NO_PACK_POINTER = 3,
};

struct PackTypeRow {
    const char* name;
    int size;  // element size in memory; -1 for the record types
};
extern const PackTypeRow primitiveTypeTable[PACK_TYPE_COUNT];

struct DimensionConstant {
    const char* name;
    int value;
};
// Ends with the row named "PACK_TABLE_END_PI".
extern const DimensionConstant dimensionConstantTable[];

inline constexpr const char* PACK_TABLE_END_NAME = "PACK_TABLE_END_PI";
inline constexpr const char* NULL_PTR_PACK_STR = "%@#ANULLSTR$%";
inline constexpr size_t NULL_PTR_PACK_LEN = 14;  // with its NUL
inline constexpr int PACK_TEXT_VALUE_LEN = 64;
// Records nested (inline or through pointers) deeper than this are refused;
// it bounds the recursion of every walk, also over cyclic pointer graphs.
inline constexpr int PACK_MAX_NESTING = 256;

// The dimensions of an item name, checked once: each term is a literal or a
// name looked up at walk time by the integer rule.
struct DimTerm {
    bool pointee = false;  // ( ) rather than [ ]
    int literal = -1;      // the value when the text is digits
    std::string_view name;
    uint64_t nameBit = 0;  // itemNameBit(name)
    bool hasConstant = false;
    int constant = 0;
};

struct DimPlan {
    const DimTerm* terms = nullptr;
    int termCount = 0;
};

// One statement of an instruction.
struct ParsedItem {
    int typeIndex = 0;
    int pointerKind = NON_POINTER;
    // Field text with its dimensions; for `struct` the child instruction
    // name with dimensions; for `%` the selector text. Views the parsed text.
    std::string_view name;
    std::string_view nameProper;  // name up to its first bracket
    int firstInt = 0;             // `int`: first value met (negative counts as 0)
    // `piStr`: its first value (63 characters at most). `?`: the name of the
    // `piStr` item, replaced by the chosen instruction once resolved.
    char textValue[PACK_TEXT_VALUE_LEN] = {};
    // Set on the items of shared parsed instructions; null otherwise.
    const DimPlan* dimPlan = nullptr;
};

using ParsedItems = std::vector<ParsedItem>;

// Parses an instruction into items whose names view `text` (which must
// outlive them). An empty text gives no items. Returns 0 or -15000.
int parsePackInstruct(std::string_view text, ParsedItems* items);

// The items of one record occurrence being walked, with the position reached
// and the enclosing record (for the backward search of names).
struct ItemFrame {
    ParsedItems items;
    size_t current = 0;
    const ItemFrame* parent = nullptr;
    int depth = 0;
    // Texts of chosen selector alternatives, viewed by spliced items.
    std::deque<std::string> ownedTexts;
    // One bit per hashed name of the `int` and `piStr` items, so that the
    // outward name search skips records that cannot hold the name. Built on
    // first use; cleared whenever items change.
    mutable uint64_t nameMask = 0;
    mutable bool nameMaskValid = false;

    // Makes this frame a fresh occurrence of the record whose items layout
    // holds, inside the same parent (reusing this frame's storage). The last
    // occurrence takes the items over.
    void startOccurrence(ItemFrame& layout, bool last) {
        if (last) {
            items = std::move(layout.items);
        } else {
            items = layout.items;
        }
        current = 0;
        parent = layout.parent;
        depth = layout.depth;
        if (!ownedTexts.empty()) ownedTexts.clear();
        nameMask = layout.nameMask;
        nameMaskValid = layout.nameMaskValid;
    }
};

// The bit of a name in ItemFrame::nameMask.
inline uint64_t itemNameBit(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return uint64_t{1} << (hash % 64);
}

// The field name proper: the text before the first bracket.
inline std::string_view itemNameProper(const ParsedItem& item) { return item.nameProper; }

// Name of the child instruction of a struct item (resolved `?` included).
std::string_view childInstructionName(const ParsedItem& item);
