#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/pack.h"
#include "core/pack_frames.h"
#include "core/pack_item.h"
#include "core/pack_output.h"
#include "core/pack_resolve.h"
#include "core/pack_walk.h"
#include "core/pack_xml.h"
#include "core/redact.h"

namespace {

constexpr int PRINT_XML_ABOVE_VERBOSITY = 8;

// Fills from the last byte backwards, which gives the same bytes on any host: 258 becomes 00 00 01
// 02.
void putBigEndian32(char* out, uint32_t value) {
    for (int i = 3; i >= 0; --i, value >>= 8) out[i] = static_cast<char>(value & 0xFF);
}

void putBigEndian64(char* out, uint64_t value) {
    for (int i = 7; i >= 0; --i, value >>= 8) out[i] = static_cast<char>(value & 0xFF);
}

class Packer {
public:
    Packer(const PackItem* myPackTable, int packFlag, int protocol)
        : walker_(*this, myPackTable, "packChildStruct", "packNonpointerItem"),
          table_(myPackTable),
          freeAfterPack_((packFlag & FREE_AFTER_PACK) != 0),
          xml_(protocol == PROT_XML) {}

    // In XML the whole record is wrapped in an element named after the instruction. Any failure
    // ends the walk at once and leaves partial output behind, so the output is usable only after a
    // status of 0.
    int pack(const void* record, std::string_view instName) {
        ItemFrame frame;
        const CompiledInstruction* compiled = nullptr;
        int status = loadRecordFrame(instName, table_, &frame, &compiled);
        if (status < 0) return status;
        if (xml_ && (status = onRecordBegin(instName)) < 0) return status;
        size_t offset = 0;
        status = walker_.walkRecord(static_cast<const char*>(record), &offset, frame);
        if (status < 0) return status;
        if (xml_ && (status = onRecordEnd(instName)) < 0) return status;
        return xml_ ? terminateXml() : 0;
    }

    // Frees what FREE_AFTER_PACK asks for, once everything has been read.
    void freePackedPointees() {
        // The same block may have been reached through several pointers; sorting brings equal
        // addresses together so that each is freed once.
        std::sort(toFree_.begin(), toFree_.end());
        toFree_.erase(std::unique(toFree_.begin(), toFree_.end()), toFree_.end());
        for (void* block : toFree_) free(block);
        toFree_.clear();
    }

    PackOutput& output() { return out_; }

    static constexpr bool lenientTypes = false;
    int onOpaquePointer(void*) { return 0; }

    // ---- walker visitor ----

    int onInts(const ParsedItem& item, const void* src, long long count) {
        if (!xml_) {
            char* cursor = nullptr;
            int status = out_.reserve(4 * static_cast<size_t>(count), &cursor);
            if (status < 0) return status;
            for (long long i = 0; i < count; ++i) {
                int32_t value;
                memcpy(&value, static_cast<const char*>(src) + 4 * i, sizeof(value));
                putBigEndian32(cursor + 4 * i, static_cast<uint32_t>(value));
            }
            out_.commit(4 * static_cast<size_t>(count));
            return 0;
        }
        for (long long i = 0; i < count; ++i) {
            int32_t value;
            memcpy(&value, static_cast<const char*>(src) + 4 * i, sizeof(value));
            // The longest value, -2147483648, takes 11 characters, so to_chars cannot run out of
            // room.
            char text[16];
            char* end = std::to_chars(text, text + sizeof(text), value).ptr;
            int status = appendElement(itemNameProper(item), std::string_view(text, static_cast<size_t>(end - text)));
            if (status < 0) return status;
        }
        return 0;
    }

    // The 8 bytes are handled as a 64-bit integer throughout, so XML shows a whole decimal number
    // and not a floating-point value.
    int onDoubles(const ParsedItem& item, const void* src, long long count) {
        if (!xml_) {
            char* cursor = nullptr;
            int status = out_.reserve(8 * static_cast<size_t>(count), &cursor);
            if (status < 0) return status;
            for (long long i = 0; i < count; ++i) {
                int64_t value;
                memcpy(&value, static_cast<const char*>(src) + 8 * i, sizeof(value));
                putBigEndian64(cursor + 8 * i, static_cast<uint64_t>(value));
            }
            out_.commit(8 * static_cast<size_t>(count));
            return 0;
        }
        for (long long i = 0; i < count; ++i) {
            int64_t value;
            memcpy(&value, static_cast<const char*>(src) + 8 * i, sizeof(value));
            char text[32];
            char* end = std::to_chars(text, text + sizeof(text), static_cast<long long>(value)).ptr;
            int status = appendElement(itemNameProper(item), std::string_view(text, static_cast<size_t>(end - text)));
            if (status < 0) return status;
        }
        return 0;
    }

    // A null src packs empty strings.
    int onStrings(const ParsedItem& item, const char* src, long long numStr, int width) {
        for (long long i = 0; i < numStr; ++i) {
            // With a positive width the strings sit in slots of that size, so string i starts at i
            // * width. Otherwise src is a single string of unstated size, and the length comes
            // from its NUL alone.
            const char* slot = src != nullptr ? src + (width > 0 ? i * width : 0) : "";
            size_t len = width > 0 && src != nullptr ? strnlen(slot, static_cast<size_t>(width)) : strlen(slot);
            // A length equal to the width means the slot has no NUL. A slot of 8 therefore holds
            // at most 7 characters, and strnlen never reads past it.
            if (width > 0 && len >= static_cast<size_t>(width)) {
                writeLog(LOG_ERROR, "packNonpointerItem: strlen of %.*s > dim size, content: %.*s ",
                         static_cast<int>(item.name.size()), item.name.data(), width, slot);
                return USER_PACKSTRUCT_INPUT_ERR;
            }
            // Only the text and its NUL are written natively, without padding: "abc" in a slot of
            // 64 takes 4 bytes.
            int status = xml_ ? appendEscapedElement(itemNameProper(item), std::string_view(slot, len))
                              : out_.append(slot, len + 1);
            if (status < 0) return status;
        }
        return 0;
    }

    // A null src packs zero bytes.
    int onBytes(const ParsedItem& item, const void* src, long long count) {
        size_t len = static_cast<size_t>(count);
        if (!xml_) return src != nullptr ? out_.append(src, len) : out_.appendZeros(len);
        std::vector<unsigned char> zeros;
        if (src == nullptr) {
            // zeros is declared outside this block because src points into it until the element
            // has been written.
            zeros.assign(len, 0);
            src = zeros.data();
        }
        std::string_view name = itemNameProper(item);
        if (item.typeIndex == PACK_CHAR_TYPE) {
            return appendElement(name, std::string_view(static_cast<const char*>(src), len));
        }
        return appendBase64Element(name, static_cast<const unsigned char*>(src), len);
    }

    int onRecordBegin(std::string_view name) {
        if (!xml_) return 0;
        return appendTag("<", name, ">\n");
    }

    int onRecordEnd(std::string_view name) {
        if (!xml_) return 0;
        return appendTag("</", name, ">\n");
    }

    // Without [..] the pointer leads straight to the data. With it, the pointer leads to an array
    // of pointers: "*p[3](4)" reads three addresses and packs four elements from each. Null is
    // written natively as a marker string, while XML leaves the item out.
    int onPointer(const ParsedItem& item, const ItemDims& dims, void* pointer, const ItemFrame& frame) {
        if (pointer == nullptr) return xml_ ? 0 : out_.append(NULL_PTR_PACK_STR, NULL_PTR_PACK_LEN);
        if (dims.arrayDimCount == 0) return packPointee(item, dims, pointer, frame);
        void* const* elements = static_cast<void* const*>(pointer);
        long long count = dims.arrayProduct();
        for (long long i = 0; i < count; ++i) {
            int status = packPointee(item, dims, elements[i], frame);
            if (status < 0) return status;
        }
        if (freeAfterPack_) toFree_.push_back(pointer);
        return 0;
    }

private:
    int packPointee(const ParsedItem& item, const ItemDims& dims, void* pointee, const ItemFrame& frame) {
        if (freeAfterPack_ && item.pointerKind == A_POINTER && pointee != nullptr) toFree_.push_back(pointee);
        long long count = dims.pointeeDimCount > 0 ? dims.pointeeProduct() : 1;
        switch (item.typeIndex) {
            case PACK_INT_TYPE:
                if (pointee != nullptr) return onInts(item, pointee, count);
                return xml_ ? 0 : out_.appendZeros(4 * static_cast<size_t>(count));
            case PACK_DOUBLE_TYPE:
                if (pointee != nullptr) return onDoubles(item, pointee, count);
                return xml_ ? 0 : out_.appendZeros(8 * static_cast<size_t>(count));
            case PACK_STR_TYPE:
            case PACK_PI_STR_TYPE: {
                int width = dims.pointeeDimCount > 0 ? dims.pointeeDims[dims.pointeeDimCount - 1] : -1;
                long long numStr = width > 0 ? count / width : (width == 0 ? 0 : 1);
                return onStrings(item, static_cast<const char*>(pointee), numStr, width);
            }
            case PACK_CHAR_TYPE:
            case PACK_BIN_TYPE:
                if (item.pointerKind == NO_PACK_POINTER) return packSideBuf(item, pointee, count);
                return onBytes(item, pointee, count);
            default: {
                if (pointee == nullptr) return xml_ ? 0 : out_.append(NULL_PTR_PACK_STR, NULL_PTR_PACK_LEN);
                size_t offset = 0;
                return walker_.walkOccurrences(static_cast<const char*>(pointee), &offset, childInstructionName(item),
                                               count, frame);
            }
        }
    }

    // `#` bytes travel out of line; their side buffer's index is packed.
    int packSideBuf(const ParsedItem& item, void* pointee, long long count) {
        int index = 0;
        int status = out_.addSideBuf(static_cast<int>(count), pointee, &index);
        if (status < 0) return status;
        // Going through onInts gives the index the form of any other int in both protocols.
        return onInts(item, &index, 1);
    }

    int appendTag(std::string_view open, std::string_view name, std::string_view close) {
        char* cursor = nullptr;
        size_t len = open.size() + name.size() + close.size();
        int status = out_.reserve(len, &cursor);
        if (status < 0) return status;
        memcpy(cursor, open.data(), open.size());
        memcpy(cursor + open.size(), name.data(), name.size());
        memcpy(cursor + open.size() + name.size(), close.data(), close.size());
        out_.commit(len);
        return 0;
    }

    // "<name>" value "</name>\n" with the value written by fill(cursor).
    template <class Fill>
    int appendElementWith(std::string_view name, size_t valueLen, Fill fill) {
        char* cursor = nullptr;
        // The 6 counts the characters "<", ">", "<", "/", ">" and the newline: name "n" with value
        // "12" makes 2 + 6 + 2 = 10.
        size_t len = 2 * name.size() + 6 + valueLen;
        int status = out_.reserve(len + 1, &cursor);
        if (status < 0) return status;
        char* p = cursor;
        *p++ = '<';
        memcpy(p, name.data(), name.size());
        p += name.size();
        *p++ = '>';
        fill(p);
        p += valueLen;
        *p++ = '<';
        *p++ = '/';
        memcpy(p, name.data(), name.size());
        p += name.size();
        *p++ = '>';
        *p++ = '\n';
        out_.commit(len);
        return 0;
    }

    int appendElement(std::string_view name, std::string_view value) {
        return appendElementWith(name, value.size(), [&](char* p) {
            // An empty view may hold a null pointer, which memcpy must not be given even for zero
            // bytes.
            if (!value.empty()) memcpy(p, value.data(), value.size());
        });
    }

    int appendEscapedElement(std::string_view name, std::string_view value) {
        size_t escapedLen = xmlEscapedLength(value);
        // An XML entity is longer than the character it replaces, so equal lengths mean there is
        // nothing to escape.
        if (escapedLen == value.size()) return appendElement(name, value);
        return appendElementWith(name, escapedLen, [&](char* p) { xmlEscape(value, p); });
    }

    int appendBase64Element(std::string_view name, const unsigned char* bytes, size_t len) {
        // Each started group of 3 bytes becomes 4 characters, so 5 bytes give 8 and none give 0.
        size_t encodedLen = 4 * ((len + 2) / 3);
        int status = 0;
        int result = appendElementWith(name, encodedLen, [&](char* p) {
            // The extra byte leaves the encoder room for a terminator. If it writes one, the "<"
            // of the closing tag then overwrites it.
            unsigned long outLen = encodedLen + 1;
            status = base64_encode(bytes, len, reinterpret_cast<unsigned char*>(p), &outLen);
        });
        return result < 0 ? result : status;
    }

    // One NUL after the text, not counted in the length.
    int terminateXml() {
        char* cursor = nullptr;
        int status = out_.reserve(1, &cursor);
        if (status < 0) return status;
        *cursor = '\0';
        // The byte is reserved but not committed, which is what keeps it out of the length.
        return 0;
    }

    MemoryWalker<Packer> walker_;
    const PackItem* table_;
    bool freeAfterPack_;
    bool xml_;
    PackOutput out_;
    // Blocks of the caller's record, possibly with duplicates. If packing fails the list is
    // dropped without freeing them.
    std::vector<void*> toFree_;
};

}  // namespace

// Once packedResult has passed the null check it is set to null, and it gets a buffer only on
// success, so after a later failure the caller has nothing to release.
int packStruct(const void* inStruct, BytesBuf** packedResult, const char* packInstName, const PackItem* myPackTable,
               int packFlag, int protocol) {
    if (inStruct == nullptr || packedResult == nullptr || packInstName == nullptr) {
        writeLog(LOG_ERROR, "packStruct: Input error. One of the input is NULL");
        return USER_PACKSTRUCT_INPUT_ERR;
    }
    *packedResult = nullptr;
    // This must come before the Packer is built, as its constructor would take any unknown
    // protocol for the native one.
    if (protocol != PROT_NATIVE && protocol != PROT_XML) {
        writeLog(LOG_ERROR, "packStruct: Input error. Unknown protocol %d", protocol);
        return USER_PACKSTRUCT_INPUT_ERR;
    }
    Packer packer(myPackTable, packFlag, protocol);
    int status = packer.pack(inStruct, packInstName);
    if (status < 0) return status;
    if (protocol == PROT_XML && getLogVerbosity() > PRINT_XML_ABOVE_VERBOSITY) {
        // Traces never show passwords, challenges or login responses.
        printf("packed XML: \n%s\n", redactSecretFields(packer.output().data()).c_str());
    }
    // Ownership of the buffer leaves the Packer here. The order matters: the pointees are freed
    // only once the result exists, so running out of memory at this point still leaves the input
    // record usable.
    BytesBuf* result = packer.output().release();
    if (result == nullptr) {
        writeLog(LOG_ERROR, "packStruct: error malloc of the result for %s", packInstName);
        return SYS_MALLOC_ERR;
    }
    packer.freePackedPointees();
    *packedResult = result;
    return 0;
}
