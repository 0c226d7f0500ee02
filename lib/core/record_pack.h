#pragma once

#include "core/pack.h"
#include "core/records.h"

// Typed packing helpers: the instruction name comes from the record type.

template <class T>
int packRecord(const T& record, BytesBuf** packed, int protocol, const PackItem* extraTable = nullptr) {
    return packStruct(&record, packed, RecordName<T>::value, extraTable, 0, protocol);
}

// On success *record is a new record to be freed with freeRecord.
template <class T>
int unpackRecord(const void* input, int inLen, T** record, int protocol, const PackItem* extraTable = nullptr) {
    if (record == nullptr) return unpackStruct(input, inLen, nullptr, RecordName<T>::value, extraTable, protocol);
    void* unpacked = nullptr;
    int status = unpackStruct(input, inLen, &unpacked, RecordName<T>::value, extraTable, protocol);
    *record = status < 0 ? nullptr : static_cast<T*>(unpacked);
    return status;
}

template <class T>
int unpackRecord(const BytesBuf& packed, T** record, int protocol, const PackItem* extraTable = nullptr) {
    return unpackRecord(packed.buf, packed.buflen, record, protocol, extraTable);
}
