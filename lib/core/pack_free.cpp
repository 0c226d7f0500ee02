/*
 * Releases the heap blocks a record owns by walking its instruction over its memory. MemoryWalker
 * calls back into Freer for each item; pointer callbacks free blocks and, for child records, start
 * a nested walk first, so blocks are released from the innermost outwards. Nothing tracks blocks
 * already freed, so two pointers must not share one.
 */
#include <cstdlib>

#include "core/pack.h"
#include "core/pack_frames.h"
#include "core/pack_item.h"
#include "core/pack_resolve.h"
#include "core/pack_walk.h"

namespace {

// Frees every block reached through the pointer members of a record.
class Freer {
public:
    explicit Freer(const PackItem* myPackTable)
        : walker_(*this, myPackTable, "freeStruct", "freeStruct"), table_(myPackTable) {}

    int freeMembers(void* record, const char* packInstName) {
        ItemFrame frame;
        const CompiledInstruction* compiled = nullptr;
        int status = loadRecordFrame(packInstName, table_, &frame, &compiled);
        if (status < 0) return status;
        size_t offset = 0;
        return walker_.walkRecord(static_cast<const char*>(record), &offset, frame);
    }

    static constexpr bool lenientTypes = true;

    // Inline values live inside the record's own block, so there is nothing to free for them.
    int onInts(const ParsedItem&, const void*, long long) { return 0; }
    int onDoubles(const ParsedItem&, const void*, long long) { return 0; }
    int onStrings(const ParsedItem&, const char*, long long, int) { return 0; }
    int onBytes(const ParsedItem&, const void*, long long) { return 0; }
    int onRecordBegin(std::string_view) { return 0; }
    int onRecordEnd(std::string_view) { return 0; }

    int onOpaquePointer(void* pointer) {
        free(pointer);
        return 0;
    }

    // With array dimensions the pointer leads to a block of pointers. For a struct item with
    // [3](2), each of the three entries has its two records walked and is freed, then the pointer
    // block itself goes.
    int onPointer(const ParsedItem& item, const ItemDims& dims, void* pointer, const ItemFrame& frame) {
        if (pointer == nullptr) return 0;
        if (dims.arrayDimCount == 0) return freePointee(item, dims, pointer, frame);
        void** elements = static_cast<void**>(pointer);
        long long count = dims.arrayProduct();
        int status = 0;
        for (long long i = 0; i < count; ++i) {
            int elementStatus = freePointee(item, dims, elements[i], frame);
            // A failed entry does not stop the loop, so the remaining entries are still freed; the
            // last failure is returned.
            if (elementStatus < 0) status = elementStatus;
        }
        free(pointer);
        return status;
    }

private:
    int freePointee(const ParsedItem& item, const ItemDims& dims, void* pointee, const ItemFrame& frame) {
        if (pointee == nullptr) return 0;
        int status = 0;
        if (item.typeIndex == PACK_STRUCT_TYPE) {
            // Pointee dimensions give the number of consecutive records in the block, so (3) walks
            // three; without them there is one.
            long long count = dims.pointeeDimCount > 0 ? dims.pointeeProduct() : 1;
            size_t offset = 0;
            status = walker_.walkOccurrences(static_cast<const char*>(pointee), &offset, childInstructionName(item),
                                             count, frame);
        }
        // Must follow the walk, which reads the child pointers out of this block. It also runs
        // when the walk failed.
        free(pointee);
        return status;
    }

    MemoryWalker<Freer> walker_;
    const PackItem* table_;
};

}  // namespace

// The status is dropped: with an unknown instruction name no member is freed and the caller is not
// told.
void freeStructMembers(void* record, const char* packInstName, const PackItem* myPackTable) {
    if (record == nullptr || packInstName == nullptr) return;
    Freer freer(myPackTable);
    freer.freeMembers(record, packInstName);
}

void freeStruct(void* record, const char* packInstName, const PackItem* myPackTable) {
    if (record == nullptr) return;
    // Members go first, since their pointers are read from the record. The record is freed even
    // when its instruction is null or unknown.
    freeStructMembers(record, packInstName, myPackTable);
    free(record);
}
