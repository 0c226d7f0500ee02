#pragma once

// Resolution of items just before they are walked: instruction lookup,
// dimensions, the integer rule, `?` dependent types and `%` selectors.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/pack.h"
#include "core/pack_item.h"

// Products above this are saturated; they exceed anything a record can hold.
inline constexpr long long PACK_DIM_PRODUCT_CAP = 1LL << 48;

// Only the first count entries of each list are set (the lists are left
// uninitialised: one is made for every item walked).
struct ItemDims {
    int arrayDimCount = 0;
    int arrayDims[PACK_DIM_LIMIT];
    int pointeeDimCount = 0;
    int pointeeDims[PACK_DIM_LIMIT];

    long long arrayProduct() const { return product(arrayDims, arrayDimCount); }
    long long pointeeProduct() const { return product(pointeeDims, pointeeDimCount); }

private:
    static long long product(const int* dims, int count);
};

// Instruction text of the named record from myPackTable (may be null), then
// commonPackTable, then apiRecordPackTable. Logs and returns null if absent.
const char* matchPackInstruct(std::string_view name, const PackItem* myPackTable);

// Digits, else the nearest earlier `int` item of that name (searching
// outwards through the enclosing records), else a dimension constant.
int resolveIntInItem(std::string_view text, const ItemFrame& frame, int* value);

// True when the backward search finds an `int` item of that name.
bool namesEarlierInt(std::string_view text, const ItemFrame& frame);

// Dimensions of the item's name ([..] and (..)).
int resolveDepInArray(const ParsedItem& item, const ItemFrame& frame, ItemDims* dims);

// Resolves `?` and `%` items at frame.current until a plain item is there
// (a selector may splice in no items, leaving the frame exhausted).
int resolveCurrentItem(ItemFrame& frame);

// Alignment of an item as the host lays it out; 0 for an inline record,
// which is aligned as its own items are.
size_t itemAlignment(const ParsedItem& item);

// Checks the dimensions of an item name once, without logging, into terms
// for the walk-time integer rule. False when the brackets are faulty, there
// are too many, or a digits text is out of range.
bool planDimensions(std::string_view name, std::vector<DimTerm>* terms);

// Rounds offset up to a multiple of align.
inline size_t alignUp(size_t offset, size_t align) { return (offset + align - 1) / align * align; }
