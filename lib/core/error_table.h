#pragma once

struct ErrorNameRow {
    int code;
    const char* name;
};

// The 441 (code, name) rows, in protocol order.
extern const ErrorNameRow errorNameTable[];
extern const int errorNameTableSize;
