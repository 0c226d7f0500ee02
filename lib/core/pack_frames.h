#pragma once

// The items of a record about to be walked: from the shared compiled form of
// a built-in instruction when there is one, else parsed from its text.

#include <cstddef>
#include <string_view>

#include "core/pack.h"
#include "core/pack_item.h"

struct CompiledInstruction;

// Alignment of a record with these items as the host lays it out.
int recordAlignment(const ParsedItems& items, const PackItem* myPackTable, int depth, size_t* align);

// Looks up and parses a child instruction into frame (depth checked).
// Returns 0, -44000 (logging "<caller>: matchPackInstruct failed for %s")
// or -15000.
int loadChildFrame(std::string_view childName, const PackItem* myPackTable, const char* caller, const ItemFrame* parent,
                   ItemFrame* frame);

// loadChildFrame, then the alignment of the child record.
int loadChildLayout(std::string_view childName, const PackItem* myPackTable, const char* caller,
                    const ItemFrame* parent, ItemFrame* frame, size_t* align);

// The items of a top-level record (-44000 when unknown, logged by
// matchPackInstruct); *compiled is the shared form when there is one.
int loadRecordFrame(std::string_view name, const PackItem* myPackTable, ItemFrame* frame,
                    const CompiledInstruction** compiled);

// Alignment of a top-level record once its items have been walked.
int topRecordAlignment(const ItemFrame& frame, const CompiledInstruction* compiled, const PackItem* myPackTable,
                       size_t* align);
