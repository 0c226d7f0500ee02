// Unpacks arbitrary bytes as any instruction of the built-in tables, in
// either protocol (see unpack_target.h for how the input chooses). A record
// that unpacks is packed again, as a peer's record may be forwarded or copied.
//
//   make_unpack_seeds <dir>      # or use fuzz/corpus/unpack
//   NIMBO_FUZZ_PROTOCOL=native fuzz_unpack -rss_limit_mb=2048 <work dir> fuzz/corpus/unpack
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
    void* record = nullptr;
    int status = unpackStruct(data + 1, static_cast<int>(size - 1), &record, name, nullptr, protocol);
    if (status < 0 || record == nullptr) return 0;
    BytesBuf* packed = nullptr;
    if (packStruct(record, &packed, name, nullptr, 0, protocol) >= 0) freeBBuf(packed);
    freeStruct(record, name, nullptr);
    return 0;
}
