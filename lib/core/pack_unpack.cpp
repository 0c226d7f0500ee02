/*
 * Rebuilds a host struct in memory from packed input, native or XML, as directed by a named pack
 * instruction. unpackStruct checks the arguments and runs one Unpacker, whose unpackRecord
 * resolves each item and reads its value. Inline values are appended to a RecordBuilder, while
 * pointer targets become separate blocks from the shared UnpackMemory; nested records recurse
 * through unpackOccurrences. The readers share one input position, so items must be read in
 * instruction order. If a step fails, the blocks are freed with the Unpacker; on success they pass
 * to the caller.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/pack.h"
#include "core/pack_frames.h"
#include "core/pack_item.h"
#include "core/pack_resolve.h"
#include "core/pack_unpack_memory.h"
#include "core/pack_xml.h"

namespace {

constexpr int XML_NUMBER_MAX_LEN = 63;
constexpr int LOG_EXCERPT_LEN = 64;

int excerptLen(std::string_view text) { return static_cast<int>(std::min<size_t>(text.size(), LOG_EXCERPT_LEN)); }

// Widening a byte to unsigned before its shift keeps a high first byte from overflowing int. The
// bytes 00 00 01 02 give 258 and FF FF FF FE give -2.
int32_t getBigEndian32(const unsigned char* p) {
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

int64_t getBigEndian64(const unsigned char* p) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
    return static_cast<int64_t>(value);
}

// Keeps the start of the text in the item, cut to PACK_TEXT_VALUE_LEN - 1 bytes or at an embedded
// NUL, so textValue stays terminated however long the input is.
void copyTextValue(ParsedItem& item, std::string_view text) {
    size_t len = std::min(text.size(), static_cast<size_t>(PACK_TEXT_VALUE_LEN - 1));
    len = strnlen(text.data(), len);
    memcpy(item.textValue, text.data(), len);
    item.textValue[len] = '\0';
}

// Serves a single unpack: the native position moves forward only, and the memory budget is set
// from this input's length. The input must stay in place throughout, because string views point
// into it.
class Unpacker {
public:
    Unpacker(const void* input, size_t inLen, const PackItem* myPackTable, int protocol)
        : in_(static_cast<const unsigned char*>(input)),
          inLen_(inLen),
          xmlIn_(static_cast<const char*>(input), inLen),
          table_(myPackTable),
          xml_(protocol == PROT_XML),
          memory_(inLen) {}

    // Writes outStruct as its last step, so a failure leaves it untouched. For XML the whole
    // record is wrapped in a start and an end tag named after the instruction.
    int unpack(std::string_view instName, void** outStruct) {
        ItemFrame frame;
        const CompiledInstruction* compiled = nullptr;
        int status = loadRecordFrame(instName, table_, &frame, &compiled);
        if (status < 0) return status;
        if (xml_ && (status = xmlRecordStart(instName)) < 0) return status;
        RecordBuilder out(memory_);
        if ((status = unpackRecord(out, frame)) < 0) return status;
        if (xml_ && (status = xmlRecordEnd(instName)) < 0) return status;
        size_t align = 1;
        // The alignment is needed to pad the end of the record: on a host with 8-byte pointers, a
        // pointer followed by an int fills 12 bytes and gets a 16-byte block.
        if ((status = topRecordAlignment(frame, compiled, table_, &align)) < 0) return status;
        void* record = nullptr;
        if ((status = out.finish(align, instName, &record)) < 0) return status;
        // Ownership moves after the last step that can fail; an earlier return leaves the blocks
        // for memory_ to free.
        memory_.releaseAll();
        *outStruct = record;
        return 0;
    }

private:
    // ---- input ----

    size_t remaining() const { return xml_ ? xmlIn_.remaining() : inLen_ - pos_; }

    int inputEnded(const ParsedItem& item) {
        writeLog(LOG_ERROR, "unpackStruct: input of %zu bytes ends inside %.*s", inLen_,
                 static_cast<int>(item.name.size()), item.name.data());
        return SYS_PACK_INSTRUCT_FORMAT_ERR;
    }

    // Refuses counts that the rest of the input cannot hold, before any
    // memory is taken for them (each element needs unitBytes natively, at
    // least one byte in XML).
    int checkCount(const ParsedItem& item, long long count, size_t unitBytes) {
        // Dividing the bytes left, not multiplying the count, keeps a huge count from overflowing.
        // With 39 bytes left, 39 / 4 = 9, so 10 ints are refused.
        size_t unit = xml_ ? 1 : std::max<size_t>(unitBytes, 1);
        if (count < 0 || static_cast<unsigned long long>(count) > remaining() / unit) {
            writeLog(LOG_ERROR, "unpackStruct: %.*s asks for %lld elements, more than the %zu bytes left can hold",
                     static_cast<int>(item.name.size()), item.name.data(), count, remaining());
            return SYS_PACK_INSTRUCT_FORMAT_ERR;
        }
        return 0;
    }

    // Looks without consuming: a caller that finds the marker must advance pos_ itself. The length
    // test comes first to keep memcmp inside the input.
    bool atNullMarker() const {
        return inLen_ - pos_ >= NULL_PTR_PACK_LEN && memcmp(in_ + pos_, NULL_PTR_PACK_STR, NULL_PTR_PACK_LEN) == 0;
    }

    // Returns a view into the input, not a copy, and moves pos_ past the NUL; an empty string
    // therefore uses one byte.
    int readNativeString(const ParsedItem& item, std::string_view* text) {
        if (pos_ >= inLen_) {
            writeLog(LOG_ERROR, "unpackStringToOutPtr: NULL inPtr");
            return SYS_PACK_INSTRUCT_FORMAT_ERR;
        }
        const void* nul = memchr(in_ + pos_, '\0', inLen_ - pos_);
        if (nul == nullptr) return inputEnded(item);
        size_t len = static_cast<size_t>(static_cast<const unsigned char*>(nul) - (in_ + pos_));
        *text = std::string_view(reinterpret_cast<const char*>(in_ + pos_), len);
        pos_ += len + 1;
        return 0;
    }

    // One string value, unescaped in XML.
    int readString(const ParsedItem& item, std::string_view* text) {
        if (!xml_) return readNativeString(item, text);
        std::string_view raw;
        int status = xmlElement(itemNameProper(item), &raw);
        if (status < 0) return status;
        // Text without an ampersand has nothing to unescape and is returned as a view of the
        // input. Otherwise the view points into scratch_, which the next escaped string reuses, so
        // callers copy the text before reading another.
        if (memchr(raw.data(), '&', raw.size()) == nullptr) {
            *text = raw;
            return 0;
        }
        xmlUnescape(raw, &scratch_);
        *text = scratch_;
        return 0;
    }

    // Remembers a failure in xmlTagError_, from which unpackStruct writes its closing error line.
    int xmlElement(std::string_view name, std::string_view* value) {
        int status = xmlIn_.element(name, value);
        if (status < 0) xmlTagError_ = true;
        return status;
    }

    int xmlRecordStart(std::string_view name) {
        int status = xmlIn_.startTag(name);
        if (status < 0) {
            xmlTagError_ = true;
            return status;
        }
        xmlIn_.skipNewline();
        return 0;
    }

    int xmlRecordEnd(std::string_view name) { return xmlIn_.endTag(name); }

    // ---- values ----

    int readInts(ParsedItem& item, long long count, char* dst, bool first) {
        for (long long i = 0; i < count; ++i) {
            int32_t value = 0;
            if (!xml_) {
                if (inLen_ - pos_ < 4) return inputEnded(item);
                value = getBigEndian32(in_ + pos_);
                pos_ += 4;
            } else {
                char digits[XML_NUMBER_MAX_LEN + 1];
                int status = readXmlNumber(item, "unpackXmlIntToOutPtr", digits);
                if (status < 0) return status;
                value = static_cast<int32_t>(strtol(digits, nullptr, 10));
            }
            memcpy(dst + 4 * i, &value, sizeof(value));
            // Keeps the item's first value with negatives raised to zero: an input of -5 is stored
            // as -5 in dst but leaves firstInt at 0.
            if (i == 0 && first) item.firstInt = std::max(0, static_cast<int>(value));
        }
        return 0;
    }

    // Despite the name, the values are 64-bit integers: eight big-endian bytes natively, a
    // whole-number text in XML.
    int readDoubles(const ParsedItem& item, long long count, char* dst) {
        for (long long i = 0; i < count; ++i) {
            int64_t value = 0;
            if (!xml_) {
                if (inLen_ - pos_ < 8) return inputEnded(item);
                value = getBigEndian64(in_ + pos_);
                pos_ += 8;
            } else {
                char digits[XML_NUMBER_MAX_LEN + 1];
                int status = readXmlNumber(item, "unpackXmlDoubleToOutPtr", digits);
                if (status < 0) return status;
                value = strtoll(digits, nullptr, 0);
            }
            memcpy(dst + 8 * i, &value, sizeof(value));
        }
        return 0;
    }

    // The text of the item's next element as a NUL-terminated number text.
    int readXmlNumber(const ParsedItem& item, const char* who, char (&digits)[XML_NUMBER_MAX_LEN + 1]) {
        std::string_view text;
        int status = xmlElement(itemNameProper(item), &text);
        if (status < 0) return status;
        // A text of exactly 63 bytes still fits, with its NUL at index 63.
        if (text.size() > XML_NUMBER_MAX_LEN) return numberTooLong(who, item, text);
        memcpy(digits, text.data(), text.size());
        digits[text.size()] = '\0';
        return 0;
    }

    int numberTooLong(const char* who, const ParsedItem& item, std::string_view text) {
        writeLog(LOG_ERROR, "%s: input %.*s with value %.*s too long", who, static_cast<int>(item.name.size()),
                 item.name.data(), excerptLen(text), text.data());
        return USER_PACKSTRUCT_INPUT_ERR;
    }

    // numStr strings into width-byte slots at dst.
    int readSlotStrings(ParsedItem& item, long long numStr, int width, char* dst, bool first) {
        // Relies on dst being zeroed: the copy leaves out the NUL, and the untouched rest of the
        // slot ends the string.
        for (long long i = 0; i < numStr; ++i) {
            std::string_view text;
            int status = readString(item, &text);
            if (status < 0) return status;
            // Equality is refused too, as the slot must also hold the NUL: a width of 8 takes at
            // most 7 characters.
            if (text.size() >= static_cast<size_t>(width)) {
                writeLog(LOG_ERROR, "unpackStringToOutPtr: strlen %zu of %.*s >= dim size %d, content: %.*s ",
                         text.size(), static_cast<int>(item.name.size()), item.name.data(), width, excerptLen(text),
                         text.data());
                return USER_PACKSTRUCT_INPUT_ERR;
            }
            memcpy(dst + i * width, text.data(), text.size());
            if (i == 0 && first && item.typeIndex == PACK_PI_STR_TYPE) copyTextValue(item, text);
        }
        return 0;
    }

    // Natively exactly count bytes are consumed. In XML count is the room in dst: a shorter value
    // is accepted with a notice and the rest of the block stays zero, while longer plain text is
    // refused.
    int readBytes(const ParsedItem& item, long long count, char* dst) {
        size_t len = static_cast<size_t>(count);
        if (!xml_) {
            if (inLen_ - pos_ < len) return inputEnded(item);
            // For zero bytes dst can be null, as an empty RecordBuilder may have no storage, and
            // memcpy requires valid pointers even then.
            if (len > 0) memcpy(dst, in_ + pos_, len);
            pos_ += len;
            return 0;
        }
        std::string_view text;
        int status = xmlElement(itemNameProper(item), &text);
        if (status < 0) return status;
        if (item.typeIndex == PACK_BIN_TYPE) {
            unsigned long outLen = len;
            status = base64_decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                   reinterpret_cast<unsigned char*>(dst), &outLen);
            if (status < 0) {
                writeLog(LOG_ERROR, "unpackXmlCharToOutPtr: base64_decode of %.*s failed, status = %d",
                         static_cast<int>(item.name.size()), item.name.data(), status);
                return status;
            }
            if (outLen != len) {
                writeLog(LOG_NOTICE, "unpackXmlCharToOutPtr: required len %d != %d from base64_decode",
                         static_cast<int>(len), static_cast<int>(outLen));
            }
            return 0;
        }
        if (text.size() > len) {
            writeLog(LOG_ERROR, "unpackXmlCharToOutPtr: input %.*s of %zu bytes is longer than %zu",
                     static_cast<int>(item.name.size()), item.name.data(), text.size(), len);
            return USER_PACKSTRUCT_INPUT_ERR;
        }
        if (text.size() != len) {
            writeLog(LOG_NOTICE, "unpackXmlCharToOutPtr: required len %d != %d from input", static_cast<int>(len),
                     static_cast<int>(text.size()));
        }
        if (!text.empty()) memcpy(dst, text.data(), text.size());
        return 0;
    }

    // ---- records ----

    int unpackRecord(RecordBuilder& out, ItemFrame& frame) {
        // resolveCurrentItem also runs with current one past the last item. The end test and the
        // item reference come after it because it works on the frame itself and may change the
        // items.
        for (frame.current = 0;; ++frame.current) {
            int status = resolveCurrentItem(frame);
            if (status < 0) return status;
            if (frame.current >= frame.items.size()) return 0;
            ParsedItem& item = frame.items[frame.current];
            ItemDims dims;
            if ((status = resolveDepInArray(item, frame, &dims)) < 0) return status;
            status = item.pointerKind != NON_POINTER ? unpackPointerItem(out, item, dims, frame)
                                                     : unpackNonpointerItem(out, item, dims, frame);
            if (status < 0) return status;
        }
    }

    // The number cases follow one order: align the cursor as the host would, check the count
    // against the input, take the room, then read. Checking before taking keeps a large count in a
    // short input from claiming memory.
    int unpackNonpointerItem(RecordBuilder& out, ParsedItem& item, const ItemDims& dims, ItemFrame& frame) {
        long long count = dims.arrayProduct();
        char* dst = nullptr;
        int status = 0;
        switch (item.typeIndex) {
            case PACK_INT_TYPE:
                // After 5 bytes of characters an int starts at offset 8; the skipped bytes stay
                // zero.
                out.align(alignof(int32_t));
                if ((status = checkCount(item, count, 4)) < 0) return status;
                if ((status = out.take(4 * static_cast<size_t>(count), item.name, &dst)) < 0) return status;
                // With a count of zero readInts stores nothing, so the old value must be cleared
                // here.
                item.firstInt = 0;
                return readInts(item, count, dst, true);
            case PACK_DOUBLE_TYPE:
                out.align(alignof(int64_t));
                if ((status = checkCount(item, count, 8)) < 0) return status;
                if ((status = out.take(8 * static_cast<size_t>(count), item.name, &dst)) < 0) return status;
                return readDoubles(item, count, dst);
            case PACK_STR_TYPE:
            case PACK_PI_STR_TYPE: return unpackInlineStrings(out, item, dims, count);
            case PACK_CHAR_TYPE:
            case PACK_BIN_TYPE:
                if ((status = checkCount(item, count, 1)) < 0) return status;
                if ((status = out.take(static_cast<size_t>(count), item.name, &dst)) < 0) return status;
                return readBytes(item, count, dst);
            case PACK_STRUCT_TYPE: {
                size_t align = 1;
                return unpackOccurrences(out, childInstructionName(item), count, frame, &align);
            }
            default:
                writeLog(LOG_ERROR, "unpackNonpointerItem: Unknow type %d - %.*s ", item.typeIndex,
                         static_cast<int>(item.name.size()), item.name.data());
                return SYS_PACK_INSTRUCT_FORMAT_ERR;
        }
    }

    int unpackInlineStrings(RecordBuilder& out, ParsedItem& item, const ItemDims& dims, long long count) {
        if (item.typeIndex == PACK_PI_STR_TYPE) item.textValue[0] = '\0';
        // The last dimension is the slot width: for [3][20] count is 60 and numStr 3. With no
        // dimension there is a single string, stored inline at its own length plus a NUL.
        int width = dims.arrayDimCount > 0 ? dims.arrayDims[dims.arrayDimCount - 1] : -1;
        char* dst = nullptr;
        int status = 0;
        if (width < 0) {
            std::string_view text;
            if ((status = readString(item, &text)) < 0) return status;
            if ((status = out.take(text.size() + 1, item.name, &dst)) < 0) return status;
            memcpy(dst, text.data(), text.size());
            if (item.typeIndex == PACK_PI_STR_TYPE) copyTextValue(item, text);
            return 0;
        }
        long long numStr = width > 0 ? count / width : 0;
        // Counts strings, not slot bytes, because a string in the input may be shorter than its
        // slot; the total slot size is bounded by the memory budget in take.
        if ((status = checkCount(item, numStr, 1)) < 0) return status;
        if ((status = out.take(static_cast<size_t>(count), item.name, &dst)) < 0) return status;
        return readSlotStrings(item, numStr, width, dst, true);
    }

    // count records of the named instruction, one after the other.
    int unpackOccurrences(RecordBuilder& out, std::string_view childName, long long count, const ItemFrame& parent,
                          size_t* align) {
        // The layout is loaded once for all the records; startOccurrence sets up each one from it
        // and is told which is the last.
        ItemFrame layout;
        int status = loadChildLayout(childName, table_, "unpackChildStruct", &parent, &layout, align);
        if (status < 0) return status;
        if (count > 0 && static_cast<unsigned long long>(count) > remaining()) {
            writeLog(LOG_ERROR, "unpackStruct: %lld records of %.*s do not fit in the %zu bytes left", count,
                     static_cast<int>(childName.size()), childName.data(), remaining());
            return SYS_PACK_INSTRUCT_FORMAT_ERR;
        }
        out.align(*align);
        ItemFrame occurrence;
        for (long long i = 0; i < count; ++i) {
            if (xml_ && (status = xmlRecordStart(childName)) < 0) return status;
            occurrence.startOccurrence(layout, i + 1 == count);
            if ((status = unpackRecord(out, occurrence)) < 0) return status;
            // Padding after each record puts the next on its boundary: with alignment 8, records
            // of 12 bytes start 16 apart.
            out.align(*align);
            if (xml_ && (status = xmlRecordEnd(childName)) < 0) return status;
        }
        return 0;
    }

    // ---- pointers ----

    int unpackPointerItem(RecordBuilder& out, ParsedItem& item, const ItemDims& dims, ItemFrame& frame) {
        out.align(alignof(void*));
        size_t slot = out.offset();
        char* at = nullptr;
        int status = out.take(sizeof(void*), item.name, &at);
        if (status < 0) return status;
        // unpackPointee depends on this test, since its default branch treats the type as a
        // record.
        if (item.typeIndex > PACK_STRUCT_TYPE) {
            writeLog(LOG_ERROR, "unpackPointerItem: Unknow type %d - %.*s ", item.typeIndex,
                     static_cast<int>(item.name.size()), item.name.data());
            return SYS_PACK_INSTRUCT_FORMAT_ERR;
        }
        // Cleared before reading, so that a null or empty pointer does not leave an earlier value
        // behind.
        if (item.typeIndex == PACK_INT_TYPE) item.firstInt = 0;
        if (item.typeIndex == PACK_PI_STR_TYPE) item.textValue[0] = '\0';
        void* pointer = nullptr;
        if ((status = readPointer(item, dims, frame, &pointer)) < 0) return status;
        out.storePointer(slot, pointer);
        return 0;
    }

    std::string_view xmlTag(const ParsedItem& item) const {
        return item.typeIndex == PACK_STRUCT_TYPE ? childInstructionName(item) : itemNameProper(item);
    }

    // Returning 0 without setting *pointer means a null pointer, as the caller starts it at null.
    // The order of the tests matters natively: the null marker is consumed before zero dimensions
    // are considered, or its bytes would be read as the next item.
    int readPointer(ParsedItem& item, const ItemDims& dims, const ItemFrame& frame, void** pointer) {
        std::string_view tag = xmlTag(item);
        if (!xml_ && atNullMarker()) {
            pos_ += NULL_PTR_PACK_LEN;
            return 0;
        }
        // XML has no marker: a missing start tag means null, and nothing is consumed.
        if (xml_ && !xmlIn_.atStartTag(tag)) return 0;
        if ((dims.pointeeDimCount > 0 && dims.pointeeProduct() == 0) ||
            (dims.arrayDimCount > 0 && dims.arrayProduct() == 0)) {
            std::string_view empty;
            // For a zero size, the XML element of a plain value must still be passed over, or the
            // next item would meet it; natively nothing is read.
            return xml_ && item.typeIndex != PACK_STRUCT_TYPE ? xmlElement(tag, &empty) : 0;
        }
        if (item.pointerKind == NO_PACK_POINTER &&
            (item.typeIndex == PACK_CHAR_TYPE || item.typeIndex == PACK_BIN_TYPE)) {
            int32_t index = 0;  // the bytes travel out of line; only their index is here
            // Reading the index moves the input to the next item; the value is dropped and the
            // pointer stays null.
            return readInts(item, 1, reinterpret_cast<char*>(&index), false);
        }
        if (dims.arrayDimCount == 0) return unpackPointee(item, dims, frame, false, true, pointer);
        long long count = dims.arrayProduct();
        int status = checkCount(item, count, 1);
        if (status < 0) return status;
        const size_t block = PTR_ARRAY_MALLOC_LEN;
        // Rounds up to whole blocks: if block were 10, 12 pointers would get (12 + 9) / 10 * 10 =
        // 20 entries. The spare ones are null because alloc zeroes them.
        size_t entries = (static_cast<size_t>(count) + block - 1) / block * block;
        void* array = nullptr;
        if ((status = memory_.alloc(entries * sizeof(void*), item.name, &array)) < 0) return status;
        void** elements = static_cast<void**>(array);
        for (long long i = 0; i < count; ++i) {
            // Only the first entry may set firstInt or textValue. A failure needs no cleanup here,
            // as memory_ already holds the blocks made so far.
            if ((status = unpackPointee(item, dims, frame, true, i == 0, &elements[i])) < 0) return status;
        }
        *pointer = array;
        return 0;
    }

    int unpackPointee(ParsedItem& item, const ItemDims& dims, const ItemFrame& frame, bool inArray, bool first,
                      void** pointee) {
        long long count = dims.pointeeDimCount > 0 ? dims.pointeeProduct() : 1;
        int status = 0;
        void* block = nullptr;
        switch (item.typeIndex) {
            case PACK_INT_TYPE:
                if ((status = checkCount(item, count, 4)) < 0) return status;
                if ((status = memory_.alloc(4 * static_cast<size_t>(count), item.name, &block)) < 0) return status;
                status = readInts(item, count, static_cast<char*>(block), first);
                break;
            case PACK_DOUBLE_TYPE:
                if ((status = checkCount(item, count, 8)) < 0) return status;
                if ((status = memory_.alloc(8 * static_cast<size_t>(count), item.name, &block)) < 0) return status;
                status = readDoubles(item, count, static_cast<char*>(block));
                break;
            case PACK_STR_TYPE:
            case PACK_PI_STR_TYPE: status = unpackPointeeStrings(item, dims, count, first, &block); break;
            case PACK_CHAR_TYPE:
            case PACK_BIN_TYPE:
                if ((status = checkCount(item, count, 1)) < 0) return status;
                if ((status = memory_.alloc(static_cast<size_t>(count), item.name, &block)) < 0) return status;
                status = readBytes(item, count, static_cast<char*>(block));
                break;
            default: status = unpackPointeeRecords(item, count, frame, inArray, &block); break;
        }
        if (status < 0) return status;
        *pointee = block;
        return 0;
    }

    int unpackPointeeStrings(ParsedItem& item, const ItemDims& dims, long long count, bool first, void** block) {
        // Same rule as for inline strings: [4][16] gives count 64, width 16 and 4 strings.
        int width = dims.pointeeDimCount > 0 ? dims.pointeeDims[dims.pointeeDimCount - 1] : -1;
        int status = 0;
        if (width < 0) {
            std::string_view text;
            if ((status = readString(item, &text)) < 0) return status;
            if ((status = memory_.alloc(text.size() + 1, item.name, block)) < 0) return status;
            memcpy(*block, text.data(), text.size());
            if (first && item.typeIndex == PACK_PI_STR_TYPE) copyTextValue(item, text);
            return 0;
        }
        long long numStr = width > 0 ? count / width : 0;
        if ((status = checkCount(item, numStr, 1)) < 0) return status;
        size_t size = static_cast<size_t>(numStr) * static_cast<size_t>(width);
        if ((status = memory_.alloc(size, item.name, block)) < 0) return status;
        return readSlotStrings(item, numStr, width, static_cast<char*>(*block), first);
    }

    int unpackPointeeRecords(const ParsedItem& item, long long count, const ItemFrame& frame, bool inArray,
                             void** block) {
        // For a single pointer readPointer has already tested for null, so just the array case
        // tests again.
        std::string_view childName = childInstructionName(item);
        if (inArray) {  // each entry of a pointer array may be null on its own
            if (!xml_ && atNullMarker()) {
                pos_ += NULL_PTR_PACK_LEN;
                return 0;
            }
            if (xml_ && !xmlIn_.atStartTag(childName)) return 0;
        }
        // The records are gathered in a builder of their own because inline strings can make their
        // size unknown until they are read; finish then copies them into one block of the right
        // size.
        RecordBuilder records(memory_);
        size_t align = 1;
        int status = unpackOccurrences(records, childName, count, frame, &align);
        if (status < 0) return status;
        return records.finish(align, childName, block);
    }

    const unsigned char* in_;
    size_t inLen_;
    // Native position; every advance is checked against inLen_ first, so inLen_ - pos_ cannot
    // wrap.
    size_t pos_ = 0;
    XmlReader xmlIn_;
    const PackItem* table_;
    bool xml_;
    UnpackMemory memory_;
    std::string scratch_;
    bool xmlTagError_ = false;

public:
    // A start tag or element was missing (logged only at DEBUG1).
    bool xmlMalformed() const { return xmlTagError_; }
};

}  // namespace

// On success the caller owns the record and the blocks its pointers lead to, each a separate
// calloc allocation. Once the first check has passed, a failure leaves *outStruct null.
int unpackStruct(const void* inPackStr, int inLen, void** outStruct, const char* packInstName,
                 const PackItem* myPackTable, int protocol) {
    if (inPackStr == nullptr || outStruct == nullptr || packInstName == nullptr || inLen < 0) {
        writeLog(LOG_ERROR, "unpackStruct: Input error. One of the input is NULL");
        return USER_PACKSTRUCT_INPUT_ERR;
    }
    *outStruct = nullptr;
    if (protocol != PROT_NATIVE && protocol != PROT_XML) {
        writeLog(LOG_ERROR, "unpackStruct: Input error. Unknown protocol %d", protocol);
        return USER_PACKSTRUCT_INPUT_ERR;
    }
    Unpacker unpacker(inPackStr, static_cast<size_t>(inLen), myPackTable, protocol);
    int status = unpacker.unpack(packInstName, outStruct);
    // A missing tag may have been logged at debug level alone, so the failure gets an error line
    // here that names the instruction.
    if (status < 0 && unpacker.xmlMalformed()) {
        writeLog(LOG_ERROR, "unpackStruct: XML input of %s is malformed", packInstName);
    }
    return status;
}
