#pragma once

#include <cstring>
#include <memory>

#include "core/pack.h"
#include "core/records.h"

// Free routines of the records, built on the engine's walk of each record's
// instruction: every pointer member (strings, arrays, pointer arrays, child
// records, nested to any depth) is freed. Records must be malloc'ed, as the
// unpacker hands them out.

// Frees the pointer members and then the record itself; null is ignored.
template <class T>
void freeRecord(T* record) {
    if (record != nullptr) freeStruct(record, RecordName<T>::value, nullptr);
}

// Frees the pointer members of a record held by value and zeroes it, so it
// can be filled again.
template <class T>
void clearRecord(T* record) {
    if (record == nullptr) return;
    freeStructMembers(record, RecordName<T>::value, nullptr);
    std::memset(static_cast<void*>(record), 0, sizeof(T));
}

// Owning handle for a heap record.
template <class T>
struct RecordDeleter {
    void operator()(T* record) const { freeRecord(record); }
};

template <class T>
using RecordPtr = std::unique_ptr<T, RecordDeleter<T>>;
