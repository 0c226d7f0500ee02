#pragma once

#include "core/records.h"

// Maintenance of the three list records. Arrays grow in blocks of
// PTR_ARRAY_MALLOC_LEN entries, so lists received from a peer (whose arrays
// the unpacker rounds up the same way) can be extended in place. All memory
// is malloc'ed, as for records built by the unpacker.
//
// The add routines return 0, SYS_INTERNAL_NULL_INPUT_ERR for a null list or
// keyword, SYS_KEY_VAL_TABLE_ERR for a list whose count and arrays disagree,
// or SYS_MALLOC_ERR. A null value is stored as the empty text.

// Replaces the value of an existing keyword, else reuses the first entry with
// an empty keyword, else appends.
int addKeyVal(KeyValPair* condInput, const char* keyWord, const char* value);
int addInxIval(InxIvalPair* inxIvalPair, int inx, int value);
int addInxVal(InxValPair* inxValPair, int inx, const char* value);

// Value of the first entry with that keyword, or null.
const char* getValByKey(const KeyValPair* condInput, const char* keyWord);

// Free every entry and both arrays and zero the count; a null list is ignored.
void clearKeyVal(KeyValPair* condInput);
void clearInxIval(InxIvalPair* inxIvalPair);
void clearInxVal(InxValPair* inxValPair);
