// Unpacks arbitrary bytes as any instruction of the built-in tables, in
// either protocol (see unpack_target.h for how the input chooses).
#include <cstddef>
#include <cstdint>

#include "core/log.h"
#include "core/pack.h"
#include "unpack_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogVerbosity(0);  // rejections of bad input are expected; keep them quiet
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 24)) return 0;
    const char* name = selectedInstruction(data[0]);
    int protocol = selectedProtocol(data[0]);
    void* out = nullptr;
    int status = unpackStruct(data + 1, static_cast<int>(size - 1), &out, name, nullptr, protocol);
    if (status >= 0 && out != nullptr) freeStruct(out, name, nullptr);
    return 0;
}
