#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/pack.h"

// The host memory layout that the packing engine walks for one instruction.
struct RecordLayout {
    // Top-level members in instruction order: the field name without its
    // dimensions (the child instruction name for a `struct` item) and the
    // byte offset. `?` items and the alternatives of a `%` selector are
    // pointer members. Names may repeat (two inline records of one type).
    std::vector<std::pair<std::string, size_t>> members;
    size_t size = 0;   // sizeof the record, trailing padding included
    size_t align = 1;  // the record's own alignment
    // True when the record holds an inline string without a width
    // ("str myStr;"): that member then counts 0 bytes in size.
    bool variableSize = false;
};

// Computes the layout of the named instruction, looked up in myPackTable
// (may be null), then commonPackTable, then apiRecordPackTable. Inline
// dimensions must be digits or dimension constants. Returns 0, -44000 when
// the instruction or an inline child is unknown, -15000 when the text does
// not parse or an inline size depends on a value in the record.
int computeRecordLayout(const char* packInstName, const PackItem* myPackTable, RecordLayout* out);
