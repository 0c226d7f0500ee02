/*
 * Parses the rows of the two built-in tables into compiled instructions and answers lookups by
 * name. Construction takes two passes: the first compiles the rows and plans their dimensions, the
 * second works out alignments, which needs the entries of child records in place whatever the
 * table order. After that nothing changes, so lookups can hand out pointers into the cache without
 * locking.
 */
#include "core/pack_cache.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/pack_resolve.h"
#include "core/pack_tables.h"

namespace {

// InProgress marks an entry whose items are still being visited further up the recursion, so
// meeting it again means an inline cycle. Unknown is final, like Done.
enum class AlignState { NotDone, InProgress, Done, Unknown };

struct CacheEntry {
    bool parsed = false;  // false: the text does not parse
    CompiledInstruction compiled;
    AlignState alignState = AlignState::NotDone;
};

class InstructionCache {
public:
    InstructionCache() {
        // commonPackTable goes in first, so its row wins when both tables define a name.
        addTable(commonPackTable);
        addTable(apiRecordPackTable);
        for (auto& [name, entry] : entries_) computeAlignment(entry);
    }

    const CompiledInstruction* find(std::string_view name) const {
        auto it = entries_.find(name);
        return it != entries_.end() && it->second.parsed ? &it->second.compiled : nullptr;
    }

private:
    // The first row of a name wins, as in the table search.
    void addTable(const PackItem* table) {
        for (const PackItem* row = table; row->name != nullptr; ++row) {
            if (strcmp(row->name, PACK_TABLE_END_NAME) == 0) break;
            auto [it, inserted] = entries_.try_emplace(row->name);
            if (inserted) compile(row->packInstruct != nullptr ? row->packInstruct : "", it->second);
        }
    }

    void compile(const char* text, CacheEntry& entry) {
        CompiledInstruction& compiled = entry.compiled;
        if (parsePackInstruct(text, &compiled.items) < 0) return;
        entry.parsed = true;
        for (ParsedItem& item : compiled.items) {
            if (item.typeIndex == PACK_DEPENDENT_TYPE || item.typeIndex == PACK_INT_DEPENDENT_TYPE) {
                compiled.fixedShape = false;
            }
            if (item.typeIndex == PACK_INT_TYPE || item.typeIndex == PACK_PI_STR_TYPE) {
                // Two names can share a bit: a set bit means the name may be here, a clear one
                // rules it out.
                compiled.nameMask |= itemNameBit(itemNameProper(item));
            }
            // The name of a `%` item is selector text, not a field with dimensions, so there is
            // nothing to plan.
            if (item.typeIndex != PACK_INT_DEPENDENT_TYPE) planItem(item);
        }
    }

    void planItem(ParsedItem& item) {
        std::vector<DimTerm> terms;
        if (!planDimensions(item.name, &terms)) return;
        const std::vector<DimTerm>& kept = terms_.emplace_back(std::move(terms));
        item.dimPlan = &plans_.emplace_back(DimPlan{kept.data(), static_cast<int>(kept.size())});
    }

    // Mirrors recordAlignment without logging; inline cycles and unknown
    // children leave the alignment unknown.
    void computeAlignment(CacheEntry& entry) {
        if (entry.alignState != AlignState::NotDone) return;
        if (!entry.parsed) {
            entry.alignState = AlignState::Unknown;
            return;
        }
        entry.alignState = AlignState::InProgress;
        CompiledInstruction& compiled = entry.compiled;
        size_t align = 1;
        int height = 0;
        for (const ParsedItem& item : compiled.items) {
            size_t itemAlign = itemAlignment(item);
            if (itemAlign == 0) {
                auto it = entries_.find(childInstructionName(item));
                if (it == entries_.end()) {
                    entry.alignState = AlignState::Unknown;
                    return;
                }
                computeAlignment(it->second);
                if (it->second.alignState != AlignState::Done) {
                    entry.alignState = AlignState::Unknown;
                    return;
                }
                itemAlign = it->second.compiled.align;
                // When A holds B inline and B holds C, C gets 0, B gets 1 and A gets 2.
                height = std::max(height, it->second.compiled.inlineHeight + 1);
            }
            align = std::max(align, itemAlign);
        }
        compiled.align = align;
        compiled.inlineHeight = height;
        compiled.alignKnown = true;
        entry.alignState = AlignState::Done;
    }

    std::unordered_map<std::string_view, CacheEntry> entries_;
    std::deque<std::vector<DimTerm>> terms_;
    // Items keep raw pointers to these plans. Growing a deque at its end leaves its elements in
    // place, where a vector could move them.
    std::deque<DimPlan> plans_;
};

}  // namespace

const CompiledInstruction* findCompiledInstruction(std::string_view name, const PackItem* myPackTable) {
    // commonPackTable comes first in the cache anyway, so passing it finds the same row as passing
    // null. Another table could redefine a name, so the cache cannot answer for it.
    if (myPackTable != nullptr && myPackTable != commonPackTable) return nullptr;
    static const InstructionCache cache;
    return cache.find(name);
}
