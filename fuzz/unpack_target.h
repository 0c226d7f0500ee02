#pragma once

// How a fuzz input selects what to unpack: the first byte's low bit is the
// protocol (0 native, 1 XML) and its upper seven bits index the instructions
// of both built-in tables (common table first, modulo their count); the rest
// of the input is the packed data. NIMBO_FUZZ_PROTOCOL=native|xml pins the
// protocol, so that one process can work on one wire form.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/pack.h"
#include "core/pack_tables.h"

inline const std::vector<const char*>& unpackInstructionNames() {
    static const std::vector<const char*> names = [] {
        std::vector<const char*> all;
        for (const PackItem* table : {commonPackTable, apiRecordPackTable}) {
            for (const PackItem* row = table; strcmp(row->name, "PACK_TABLE_END_PI") != 0; ++row) {
                all.push_back(row->name);
            }
        }
        return all;
    }();
    return names;
}

inline int pinnedProtocol() {
    static const int pinned = [] {
        const char* text = getenv("NIMBO_FUZZ_PROTOCOL");
        if (text == nullptr) return -1;
        if (strcmp(text, "native") == 0) return PROT_NATIVE;
        if (strcmp(text, "xml") == 0) return PROT_XML;
        return -1;
    }();
    return pinned;
}

inline int selectedProtocol(uint8_t selector) {
    int pinned = pinnedProtocol();
    if (pinned >= 0) return pinned;
    return (selector & 1) != 0 ? PROT_XML : PROT_NATIVE;
}

inline const char* selectedInstruction(uint8_t selector) {
    const auto& names = unpackInstructionNames();
    return names[(selector >> 1) % names.size()];
}

inline uint8_t selectorByte(size_t instructionIndex, int protocol) {
    return static_cast<uint8_t>((instructionIndex << 1) | (protocol == PROT_XML ? 1 : 0));
}
