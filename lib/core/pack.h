#pragma once

#include <cstddef>

// Table-driven packing of plain records into the native binary or the XML
// wire form, and back.

inline constexpr int PROT_NATIVE = 0;
inline constexpr int PROT_XML = 1;

inline constexpr int FREE_AFTER_PACK = 1;
inline constexpr int PACK_DIM_LIMIT = 20;
// Pointer arrays built by unpacking hold a multiple of this many entries; the
// list records' add routines grow them by as many, so both must agree.
inline constexpr int PTR_ARRAY_MALLOC_LEN = 10;

// An owned byte block with its length.
struct BytesBuf {
    int buflen;
    void* buf;
};

// One row of an instruction table: a record's name and its pack instruction.
// Tables end with a row named "PACK_TABLE_END_PI".
struct PackItem {
    const char* name;
    const char* packInstruct;
};

// Growable output of packing.
struct PackedBuf {
    BytesBuf bBuf;
    int capacity;
    int sideBufCount;
    BytesBuf* sideBufs;
};

// Packs the record described by the named instruction. On success *packedResult
// is a new heap BytesBuf (free with freeBBuf) and 0 is returned.
int packStruct(const void* inStruct, BytesBuf** packedResult, const char* packInstName, const PackItem* myPackTable,
               int packFlag, int protocol);

// Unpacks at most inLen bytes of input into a new record (free with the
// record's free routine). Never reads beyond inLen; counts and widths read
// from the input are checked against what the rest of it can hold, and the
// memory one call may allocate is bounded by the input length. Every pointer
// member gets its own heap block; pointer arrays hold a multiple of
// PTR_ARRAY_MALLOC_LEN entries. On failure nothing is allocated and
// *outStruct is null.
int unpackStruct(const void* inPackStr, int inLen, void** outStruct, const char* packInstName,
                 const PackItem* myPackTable, int protocol);

int extendPackedOutput(PackedBuf* packedOutput, int extLen, void** outPtr);

// Frees, by walking the named instruction over the record, every block its
// pointer members reach (pointer arrays and their entries, strings, child
// records with their own pointer members, `?` and `%` pointees; `$` pointees
// too, since unpacking gives each its own block), then the record itself.
// For records built by unpackStruct or laid out the same way.
void freeStruct(void* record, const char* packInstName, const PackItem* myPackTable);
// The same without freeing the record (for records inline or on the stack).
void freeStructMembers(void* record, const char* packInstName, const PackItem* myPackTable);

// Deep copy of a record through native packing and unpacking.
int copyStruct(const void* inStruct, void** outStruct, const char* packInstName, const PackItem* myPackTable);

void freeBBuf(BytesBuf* bBuf);

int base64_encode(const unsigned char* in, unsigned long inlen, unsigned char* out, unsigned long* outlen);
int base64_decode(const unsigned char* in, unsigned long inlen, unsigned char* out, unsigned long* outlen);

// Bounded copies: copy only when the text fits in maxLen bytes (with NUL),
// else log and return null.
char* rstrcpy(char* dest, const char* src, int maxLen);
char* rstrcat(char* dest, const char* src, int maxLen);
