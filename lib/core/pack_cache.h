#pragma once

// The instructions of the built-in tables, parsed once on first use and then
// shared read-only by every thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/pack.h"
#include "core/pack_item.h"

struct CompiledInstruction {
    // Template items (names view the table text); walks copy them.
    ParsedItems items;
    uint64_t nameMask = 0;  // as ItemFrame::nameMask for these items
    // No `?` or `%` item, so walking never changes the items' types or list.
    bool fixedShape = true;
    // The record's alignment, when every inline child is known; walks at
    // depth d may use it when d + inlineHeight stays within the nesting limit.
    bool alignKnown = false;
    size_t align = 1;
    int inlineHeight = 0;  // longest chain of inline child records below
};

// The built-in instruction that matchPackInstruct would find for this name
// and table. Null when myPackTable is a caller's own table, when the name is
// unknown or when its text does not parse: callers then take the general
// path, which logs as usual.
const CompiledInstruction* findCompiledInstruction(std::string_view name, const PackItem* myPackTable);
