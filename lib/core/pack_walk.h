#pragma once

// Walks a record in memory item by item as the host lays out its struct,
// resolving each item first, and hands every value run and every pointer to
// a visitor. Used by packing and by the generic free.
//
// Visitor interface (each returns 0 or a negative status):
//   onInts(item, src, count)          count 32-bit ints at src
//   onDoubles(item, src, count)       count 64-bit ints at src
//   onStrings(item, src, numStr, w)   numStr strings in w-byte slots
//                                     (w < 0: one string of any length)
//   onBytes(item, src, count)
//   onRecordBegin(name) / onRecordEnd(name)   around each record occurrence
//   onPointer(item, dims, pointer, frame)     a pointer member
//   onOpaquePointer(pointer)          a `?` pointer whose type cannot be
//                                     resolved (only when the visitor's
//                                     lenientTypes is true; null ones are
//                                     skipped without resolving)

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/pack_frames.h"
#include "core/pack_item.h"
#include "core/pack_resolve.h"

template <class Visitor>
class MemoryWalker {
public:
    // childCaller and itemCaller name the walk in log lines about unknown
    // child instructions and about unknown item types.
    MemoryWalker(Visitor& visitor, const PackItem* myPackTable, const char* childCaller, const char* itemCaller)
        : visitor_(visitor), table_(myPackTable), childCaller_(childCaller), itemCaller_(itemCaller) {}

    // Walks the items of frame over the record at base, from *offset on.
    int walkRecord(const char* base, size_t* offset, ItemFrame& frame) {
        for (frame.current = 0;; ++frame.current) {
            if constexpr (Visitor::lenientTypes) {
                if (frame.current < frame.items.size() && isDependentPointer(frame.items[frame.current])) {
                    int status = walkDependentPointer(base, offset, frame);
                    if (status < 0) return status;
                    continue;
                }
            }
            int status = resolveCurrentItem(frame);
            if (status < 0) return status;
            if (frame.current >= frame.items.size()) return 0;
            ParsedItem& item = frame.items[frame.current];
            ItemDims dims;
            status = resolveDepInArray(item, frame, &dims);
            if (status < 0) return status;
            status = item.pointerKind != NON_POINTER ? walkPointer(base, offset, item, dims, frame)
                                                     : walkInline(base, offset, item, dims, frame);
            if (status < 0) return status;
        }
    }

    // Walks count occurrences of the named record laid out one after the
    // other from base + *offset (aligned to the record's alignment).
    int walkOccurrences(const char* base, size_t* offset, std::string_view childName, long long count,
                        const ItemFrame& parent) {
        ItemFrame layout;
        size_t align = 1;
        int status = loadChildLayout(childName, table_, childCaller_, &parent, &layout, &align);
        if (status < 0) return status;
        *offset = alignUp(*offset, align);
        ItemFrame occurrence;
        for (long long i = 0; i < count; ++i) {
            occurrence.startOccurrence(layout, i + 1 == count);
            status = visitor_.onRecordBegin(childName);
            if (status < 0) return status;
            status = walkRecord(base, offset, occurrence);
            if (status < 0) return status;
            *offset = alignUp(*offset, align);
            status = visitor_.onRecordEnd(childName);
            if (status < 0) return status;
        }
        return 0;
    }

private:
    static bool isDependentPointer(const ParsedItem& item) {
        return item.typeIndex == PACK_DEPENDENT_TYPE && item.pointerKind != NON_POINTER;
    }

    // A null `?` pointer needs no type; one whose type is unknown is opaque.
    int walkDependentPointer(const char* base, size_t* offset, ItemFrame& frame) {
        size_t at = alignUp(*offset, alignof(void*));
        void* pointer = nullptr;
        memcpy(&pointer, base + at, sizeof(pointer));
        if (pointer == nullptr) {
            *offset = at + sizeof(pointer);
            return 0;
        }
        if (resolveCurrentItem(frame) < 0) {
            *offset = at + sizeof(pointer);
            return visitor_.onOpaquePointer(pointer);
        }
        ParsedItem& item = frame.items[frame.current];
        ItemDims dims;
        int status = resolveDepInArray(item, frame, &dims);
        if (status < 0) return status;
        return walkPointer(base, offset, item, dims, frame);
    }

    int walkInline(const char* base, size_t* offset, ParsedItem& item, const ItemDims& dims, ItemFrame& frame) {
        long long count = dims.arrayProduct();
        switch (item.typeIndex) {
            case PACK_INT_TYPE: {
                *offset = alignUp(*offset, alignof(int32_t));
                const char* src = base + *offset;
                item.firstInt = count > 0 ? std::max(0, readInt(src)) : 0;
                *offset += 4 * static_cast<size_t>(count);
                return visitor_.onInts(item, src, count);
            }
            case PACK_DOUBLE_TYPE: {
                *offset = alignUp(*offset, alignof(int64_t));
                const char* src = base + *offset;
                *offset += 8 * static_cast<size_t>(count);
                return visitor_.onDoubles(item, src, count);
            }
            case PACK_STR_TYPE:
            case PACK_PI_STR_TYPE: {
                const char* src = base + *offset;
                int width = dims.arrayDimCount > 0 ? dims.arrayDims[dims.arrayDimCount - 1] : -1;
                long long numStr = width > 0 ? count / width : (width == 0 ? 0 : 1);
                if (item.typeIndex == PACK_PI_STR_TYPE) copyTextValue(item, numStr > 0 ? src : nullptr, width);
                *offset += width < 0 ? strlen(src) + 1 : static_cast<size_t>(count);
                return visitor_.onStrings(item, src, numStr, width);
            }
            case PACK_CHAR_TYPE:
            case PACK_BIN_TYPE: {
                const char* src = base + *offset;
                *offset += static_cast<size_t>(count);
                return visitor_.onBytes(item, src, count);
            }
            case PACK_STRUCT_TYPE: return walkOccurrences(base, offset, childInstructionName(item), count, frame);
            default: return unknownType(item);
        }
    }

    int walkPointer(const char* base, size_t* offset, ParsedItem& item, const ItemDims& dims, ItemFrame& frame) {
        *offset = alignUp(*offset, alignof(void*));
        void* pointer = nullptr;
        memcpy(&pointer, base + *offset, sizeof(pointer));
        *offset += sizeof(pointer);
        if (item.typeIndex > PACK_STRUCT_TYPE) return unknownType(item);
        noteFirstValue(item, dims, pointer);
        return visitor_.onPointer(item, dims, pointer, frame);
    }

    // Keeps firstInt / textValue of pointer items from their first value.
    static void noteFirstValue(ParsedItem& item, const ItemDims& dims, void* pointer) {
        if (item.typeIndex != PACK_INT_TYPE && item.typeIndex != PACK_PI_STR_TYPE) return;
        const char* first = static_cast<const char*>(pointer);
        if (first != nullptr && dims.arrayDimCount > 0) {
            first = dims.arrayProduct() > 0 ? *static_cast<char* const*>(pointer) : nullptr;
        }
        bool empty = first == nullptr || (dims.pointeeDimCount > 0 && dims.pointeeProduct() == 0);
        if (item.typeIndex == PACK_INT_TYPE) {
            item.firstInt = empty ? 0 : std::max(0, readInt(first));
        } else {
            int width = dims.pointeeDimCount > 0 ? dims.pointeeDims[dims.pointeeDimCount - 1] : -1;
            copyTextValue(item, empty ? nullptr : first, width);
        }
    }

    static int readInt(const char* src) {
        int32_t value;
        memcpy(&value, src, sizeof(value));
        return value;
    }

    static void copyTextValue(ParsedItem& item, const char* src, int width) {
        size_t limit = PACK_TEXT_VALUE_LEN - 1;
        if (width >= 0) limit = std::min(limit, static_cast<size_t>(width));
        size_t len = src != nullptr ? strnlen(src, limit) : 0;
        if (len > 0) memcpy(item.textValue, src, len);
        item.textValue[len] = '\0';
    }

    int unknownType(const ParsedItem& item) {
        writeLog(LOG_ERROR, "%s: Unknow type %d - %.*s ", itemCaller_, item.typeIndex,
                 static_cast<int>(item.name.size()), item.name.data());
        return SYS_PACK_INSTRUCT_FORMAT_ERR;
    }

    Visitor& visitor_;
    const PackItem* table_;
    const char* childCaller_;
    const char* itemCaller_;
};
