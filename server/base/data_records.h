#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/records.h"

// Heap records the data handlers build for their replies, and their release.

template <class T>
T* newRecord() {
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

inline void freeKoltObjStat(KoltObjStat* stat) {
    if (!stat) return;
    std::free(stat->specColl);
    std::free(stat);
}

inline void freeGenQueryOut(GenQueryOut* out) {
    if (!out) return;
    for (auto& column : out->sqlResult) std::free(column.value);
    std::free(out);
}

// The text of a fixed slot of a received record, which may lack its NUL.
template <size_t N>
std::string slotText(const char (&slot)[N]) {
    return std::string(slot, strnlen(slot, N));
}

// Copies text into a fixed slot, cutting it to fit.
template <size_t N>
void setSlot(char (&slot)[N], const std::string& text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(slot, text.data(), n);
    slot[n] = '\0';
}
