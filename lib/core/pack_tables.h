#pragma once

#include "core/pack.h"

// The two built-in instruction tables, each ended by a row named
// "PACK_TABLE_END_PI" (whose instruction is null).
extern const PackItem commonPackTable[];
extern const PackItem apiRecordPackTable[];
