/*
 * Fills an ItemFrame with the items of the record about to be walked and works out how strictly
 * that record must be aligned. Loading tries the shared compiled form first and falls back to
 * matching and parsing the instruction text. Child loaders also link the frame to its parent and
 * bound the nesting. The alignment functions take a precomputed value when it applies, else
 * recurse through inline children.
 */
#include "core/pack_frames.h"

#include <algorithm>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/pack_cache.h"
#include "core/pack_resolve.h"

namespace {

// The items are copied because a walk writes into them, while the compiled form is shared by all
// threads. The name mask belongs to exactly these items, so it is copied along with them.
void useCompiled(const CompiledInstruction& compiled, ItemFrame* frame) {
    frame->items = compiled.items;
    frame->nameMask = compiled.nameMask;
    frame->nameMaskValid = true;
}

int loadChild(std::string_view childName, const PackItem* myPackTable, const char* caller, const ItemFrame* parent,
              ItemFrame* frame, const CompiledInstruction** compiled) {
    *compiled = nullptr;
    // A child without a parent starts at depth 0. A parent at depth 256 would give 257, which is
    // refused before any lookup.
    int depth = parent != nullptr ? parent->depth + 1 : 0;
    if (depth > PACK_MAX_NESTING) {
        writeLog(LOG_ERROR, "%s: records nested deeper than %d at %.*s", caller, PACK_MAX_NESTING,
                 static_cast<int>(childName.size()), childName.data());
        return SYS_PACK_INSTRUCT_FORMAT_ERR;
    }
    frame->parent = parent;
    frame->depth = depth;
    frame->current = 0;
    if ((*compiled = findCompiledInstruction(childName, myPackTable)) != nullptr) {
        useCompiled(**compiled, frame);
        return 0;
    }
    const char* text = matchPackInstruct(childName, myPackTable);
    if (text == nullptr) {
        writeLog(LOG_ERROR, "%s: matchPackInstruct failed for %.*s", caller, static_cast<int>(childName.size()),
                 childName.data());
        return SYS_UNMATCH_PACK_INSTRUCTI_NAME;
    }
    // A reused frame may still carry the mask of its previous record, which would make the outward
    // name search skip names these items do hold.
    frame->nameMaskValid = false;
    return parsePackInstruct(text, &frame->items);
}

}  // namespace

int loadChildFrame(std::string_view childName, const PackItem* myPackTable, const char* caller, const ItemFrame* parent,
                   ItemFrame* frame) {
    const CompiledInstruction* compiled = nullptr;
    return loadChild(childName, myPackTable, caller, parent, frame, &compiled);
}

int loadChildLayout(std::string_view childName, const PackItem* myPackTable, const char* caller,
                    const ItemFrame* parent, ItemFrame* frame, size_t* align) {
    const CompiledInstruction* compiled = nullptr;
    int status = loadChild(childName, myPackTable, caller, parent, frame, &compiled);
    if (status < 0) return status;
    // The shortcut must not hide a nesting error: at depth 250 an inlineHeight of 6 reaches 256
    // and is accepted, while 7 takes the recursive path, which reports the failure.
    if (compiled != nullptr && compiled->alignKnown && frame->depth + compiled->inlineHeight <= PACK_MAX_NESTING) {
        *align = compiled->align;
        return 0;
    }
    return recordAlignment(frame->items, myPackTable, frame->depth, align);
}

// Leaves parent, depth and current alone, so the caller passes a fresh frame, whose defaults
// describe a top-level record.
int loadRecordFrame(std::string_view name, const PackItem* myPackTable, ItemFrame* frame,
                    const CompiledInstruction** compiled) {
    *compiled = findCompiledInstruction(name, myPackTable);
    if (*compiled != nullptr) {
        useCompiled(**compiled, frame);
        return 0;
    }
    const char* text = matchPackInstruct(name, myPackTable);
    if (text == nullptr) return SYS_UNMATCH_PACK_INSTRUCTI_NAME;
    return parsePackInstruct(text, &frame->items);
}

int topRecordAlignment(const ItemFrame& frame, const CompiledInstruction* compiled, const PackItem* myPackTable,
                       size_t* align) {
    // Walking a `?` or `%` item can change the frame's items, so only a fixed shape may use the
    // precomputed value; otherwise the items as walked decide.
    if (compiled != nullptr && compiled->fixedShape && compiled->alignKnown &&
        compiled->inlineHeight <= PACK_MAX_NESTING) {
        *align = compiled->align;
        return 0;
    }
    return recordAlignment(frame.items, myPackTable, 0, align);
}

// The strictest item wins: alignments 1, 4 and 8 give 8, and a record without items gives 1.
int recordAlignment(const ParsedItems& items, const PackItem* myPackTable, int depth, size_t* align) {
    size_t result = 1;
    for (const ParsedItem& item : items) {
        size_t itemAlign = itemAlignment(item);
        // Zero marks an inline child record, whose alignment comes from its own items. The holder
        // frame only passes on the depth, so that the child is loaded at depth + 1 and the nesting
        // check applies.
        if (itemAlign == 0) {
            ItemFrame child;
            ItemFrame holder;
            holder.depth = depth;
            int status = loadChildFrame(childInstructionName(item), myPackTable, "recordAlignment", &holder, &child);
            if (status < 0) return status;
            status = recordAlignment(child.items, myPackTable, depth + 1, &itemAlign);
            if (status < 0) return status;
        }
        result = std::max(result, itemAlign);
    }
    *align = result;
    return 0;
}
