/*
 * Copies a record by packing it into native bytes and unpacking those into newly allocated blocks.
 */
#include "core/error_codes.h"
#include "core/log.h"
#include "core/pack.h"

int copyStruct(const void* inStruct, void** outStruct, const char* packInstName, const PackItem* myPackTable) {
    if (inStruct == nullptr || outStruct == nullptr || packInstName == nullptr) {
        writeLog(LOG_ERROR, "copyStruct: Input error. One of the input is NULL");
        return USER_PACKSTRUCT_INPUT_ERR;
    }
    BytesBuf* packed = nullptr;
    // The flag 0 leaves out FREE_AFTER_PACK, so the source keeps its pointees.
    int status = packStruct(inStruct, &packed, packInstName, myPackTable, 0, PROT_NATIVE);
    // A packing failure returns before *outStruct is written.
    if (status < 0) return status;
    status = unpackStruct(packed->buf, packed->buflen, outStruct, packInstName, myPackTable, PROT_NATIVE);
    freeBBuf(packed);
    return status;
}
