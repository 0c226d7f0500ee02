#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/gcc12_restrict.h"
#include "core/pack.h"
#include "core/pack_item.h"
#include "core/pack_layout.h"
#include "core/pack_tables.h"
#include "core/record_free.h"
#include "core/record_pack.h"

// Round trip of every record of both tables in both protocols: each record is
// filled with generated values by walking its instruction, packed, unpacked,
// and packed again; both packed forms must be byte-identical.
//
// Two wire properties make some shapes read back differently; the generator
// never produces them, and they are exercised on their own further below:
//  - native: a record reached through a pointer whose first member is a null
//    pointer reads back as a null record (the null marker opens its bytes);
//  - XML: a null pointer followed by a present member with the same tag (as in
//    RegReplica_PI or the two MsParamArray_PI of Rei_PI) reads back the other
//    way round, since an absent element is what marks a null pointer.
// The generator leaves pointers null only for records nested deeper than
// kMaxDepth, whose counts it then sets to 0; no such record is the first
// member of its holder or followed by a same-tag member.

namespace {

constexpr int kMaxDepth = 3;

const char* instructionText(std::string_view name) {
    for (const PackItem* table : {commonPackTable, apiRecordPackTable}) {
        for (const PackItem* row = table; std::strcmp(row->name, PACK_TABLE_END_NAME) != 0; row++) {
            if (name == row->name) return row->packInstruct;
        }
    }
    return nullptr;
}

struct ItemDims {
    std::string_view name;
    std::vector<std::string_view> arrayDims;
    std::vector<std::string_view> pointeeDims;
};

ItemDims splitDims(std::string_view text) {
    ItemDims dims;
    size_t cut = text.find_first_of("[(");
    dims.name = text.substr(0, cut);
    while (cut != std::string_view::npos && cut < text.size()) {
        char close = text[cut] == '[' ? ']' : ')';
        size_t end = text.find(close, cut);
        auto& list = text[cut] == '[' ? dims.arrayDims : dims.pointeeDims;
        list.push_back(text.substr(cut + 1, end - cut - 1));
        cut = end + 1;
    }
    return dims;
}

// Values of the int and piStr items met so far in one record occurrence.
struct Frame {
    const Frame* parent = nullptr;
    std::vector<std::pair<std::string, int>> ints;
    std::vector<std::pair<std::string, std::string>> piStrs;
};

std::string_view trim(std::string_view text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

template <class V>
const V* findBackwards(const Frame* frame, std::string_view name, std::vector<std::pair<std::string, V>> Frame::*list) {
    for (; frame != nullptr; frame = frame->parent) {
        const auto& entries = frame->*list;
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (it->first == name) return &it->second;
        }
    }
    return nullptr;
}

// Fills records with deterministic values: small positive counts, 64-bit
// values above 32 bits, texts shorter than their slot that carry the XML
// special characters, and non-null pointers.
class RecordGenerator {
public:
    // Variants shift every generated value, so that counts and selector keys
    // take each of their small values somewhere.
    explicit RecordGenerator(int variant) : counter_(variant) {}

    void* makeRecord(std::string_view name) {
        RecordLayout layout;
        EXPECT_EQ(computeRecordLayout(std::string(name).c_str(), nullptr, &layout), 0) << name;
        // An unbounded inline string (STR_PI) is its own text.
        if (layout.variableSize) return heapText(text(-1));
        void* record = calloc(1, layout.size);
        fillRecord(name, static_cast<char*>(record), nullptr, 0);
        return record;
    }

private:
    int counter_;
    std::deque<std::string> texts_;  // selector alternatives viewed by parsed items
    const char* typeNames_[3] = {"STR_PI", "INT_PI", "KeyValPair_PI"};

    int resolve(std::string_view dim, const Frame* frame) {
        if (!dim.empty() && dim.find_first_not_of("0123456789") == std::string_view::npos)
            return std::stoi(std::string(dim));
        if (const int* value = findBackwards(frame, dim, &Frame::ints)) return *value;
        for (const DimensionConstant* row = dimensionConstantTable; std::strcmp(row->name, PACK_TABLE_END_NAME) != 0;
             row++) {
            if (dim == row->name) return row->value;
        }
        ADD_FAILURE() << "unresolved dimension " << dim;
        return 0;
    }

    int product(const std::vector<std::string_view>& dims, const Frame* frame) {
        int result = 1;
        for (std::string_view dim : dims) result *= resolve(dim, frame);
        return result;
    }

    NIMBO_GCC12_FALSE_RESTRICT_BEGIN
    std::string text(int maxLen) {
        std::string value = "v" + std::to_string(counter_++) + " &<>\"`' x";
        return value.substr(0, maxLen < 0 ? value.size() : static_cast<size_t>(maxLen));
    }
    NIMBO_GCC12_FALSE_RESTRICT_END

    static char* heapText(const std::string& value) { return strdup(value.c_str()); }

    // Names of ints that size record pointers: 0 once nesting is deep enough.
    static bool sizesRecordPointer(const ParsedItems& items, std::string_view intName) {
        for (const ParsedItem& item : items) {
            if (item.typeIndex != PACK_STRUCT_TYPE || item.pointerKind == NON_POINTER) continue;
            ItemDims dims = splitDims(item.name);
            for (const auto* list : {&dims.arrayDims, &dims.pointeeDims}) {
                for (std::string_view dim : *list) {
                    if (dim == intName) return true;
                }
            }
        }
        return false;
    }

    void fillRecord(std::string_view name, char* base, const Frame* parent, int depth) {
        const char* instruction = instructionText(name);
        ASSERT_NE(instruction, nullptr) << name;
        ParsedItems items;
        ASSERT_EQ(parsePackInstruct(instruction, &items), 0) << name;
        RecordLayout layout;
        ASSERT_EQ(computeRecordLayout(std::string(name).c_str(), nullptr, &layout), 0) << name;
        ASSERT_EQ(layout.members.size(), items.size()) << name;
        Frame frame;
        frame.parent = parent;
        for (size_t i = 0; i < items.size(); i++) {
            ParsedItem item = items[i];
            if (item.typeIndex == PACK_INT_DEPENDENT_TYPE) item = chooseAlternative(item, &frame);
            if (item.typeIndex == PACK_DEPENDENT_TYPE) {
                const std::string* type = findBackwards(&frame, item.textValue, &Frame::piStrs);
                ASSERT_NE(type, nullptr) << name;
                texts_.push_back(*type);
                item.typeIndex = PACK_STRUCT_TYPE;
                item.name = texts_.back();
            }
            char* at = base + layout.members[i].second;
            if (item.pointerKind == NON_POINTER) {
                fillInline(item, at, &frame, depth, sizesRecordPointer(items, splitDims(item.name).name));
            } else {
                fillPointer(item, at, &frame, depth);
            }
        }
    }

    // The item of the selector alternative that the key's value picks.
    ParsedItem chooseAlternative(const ParsedItem& selector, Frame* frame) {
        std::string_view selectorText = selector.name;
        size_t colon = selectorText.find(':');
        std::string keyValue = std::to_string(resolve(trim(selectorText.substr(0, colon)), frame));
        std::string_view rest = selectorText.substr(colon + 1);
        while (true) {
            size_t equals = rest.find('=');
            size_t next = rest.find(':', equals);
            std::string_view values = rest.substr(0, equals);
            bool match = values.find("default") != std::string_view::npos;
            for (size_t start = 0; !match && start != std::string_view::npos;) {
                size_t comma = values.find(',', start);
                match = trim(values.substr(start, comma - start)) == keyValue;
                start = comma == std::string_view::npos ? comma : comma + 1;
            }
            if (match) {
                std::string_view chosen =
                    rest.substr(equals + 1, next == std::string_view::npos ? next : next - equals - 1);
                texts_.push_back(std::string(chosen) + ";");
                ParsedItems parsed;
                EXPECT_EQ(parsePackInstruct(texts_.back(), &parsed), 0);
                EXPECT_EQ(parsed.size(), 1u);
                return parsed.at(0);
            }
            if (next == std::string_view::npos) {
                ADD_FAILURE() << "no alternative matches " << keyValue;
                return selector;
            }
            rest = rest.substr(next + 1);
        }
    }

    void fillInts(int* values, int count) {
        for (int k = 0; k < count; k++) values[k] = count == 1 ? 1 + counter_++ % 3 : -(counter_++);
    }

    void fillLongs(long long* values, int count) {
        for (int k = 0; k < count; k++, counter_++) {
            values[k] = (counter_ % 2 ? -1LL : 1LL) * (0x123456789ALL + counter_);
        }
    }

    void fillBytes(int typeIndex, char* bytes, int count) {
        for (int k = 0; k < count; k++) {
            bytes[k] = typeIndex == PACK_BIN_TYPE ? static_cast<char>(k * 37 + counter_)
                                                  : static_cast<char>('a' + (k + counter_) % 26);
        }
        counter_++;
    }

    void fillStrings(char* slots, int width, int count) {
        for (int k = 0; k < count; k++) std::strcpy(slots + k * width, text(width - 1).c_str());
    }

    void fillInline(const ParsedItem& item, char* at, Frame* frame, int depth, bool isRecordCount) {
        ItemDims dims = splitDims(item.name);
        int count = product(dims.arrayDims, frame);
        switch (item.typeIndex) {
            case PACK_INT_TYPE: {
                auto* values = reinterpret_cast<int*>(at);
                fillInts(values, count);
                if (isRecordCount && depth >= kMaxDepth) values[0] = 0;
                frame->ints.emplace_back(dims.name, values[0]);
                break;
            }
            case PACK_DOUBLE_TYPE: fillLongs(reinterpret_cast<long long*>(at), count); break;
            case PACK_STR_TYPE:
            case PACK_PI_STR_TYPE: {
                ASSERT_FALSE(dims.arrayDims.empty()) << "unbounded inline string inside " << item.name;
                int width = resolve(dims.arrayDims.back(), frame);
                fillStrings(at, width, count / width);
                break;
            }
            case PACK_CHAR_TYPE:
            case PACK_BIN_TYPE: fillBytes(item.typeIndex, at, count); break;
            case PACK_STRUCT_TYPE: {
                RecordLayout child;
                ASSERT_EQ(computeRecordLayout(std::string(dims.name).c_str(), nullptr, &child), 0);
                for (int k = 0; k < count; k++) fillRecord(dims.name, at + k * child.size, frame, depth);
                break;
            }
            default: ADD_FAILURE() << "unexpected inline item " << item.name;
        }
    }

    void fillPointer(const ParsedItem& item, char* at, Frame* frame, int depth) {
        ItemDims dims = splitDims(item.name);
        void* value = nullptr;
        if (dims.arrayDims.empty()) {
            value = makePointee(item, dims, frame, depth);
        } else {
            int count = product(dims.arrayDims, frame);
            if (count > 0) {
                auto** elements = static_cast<void**>(calloc(count, sizeof(void*)));
                for (int k = 0; k < count; k++) elements[k] = makePointee(item, dims, frame, depth);
                value = elements;
            }
        }
        std::memcpy(at, &value, sizeof value);
    }

    void* makePointee(const ParsedItem& item, const ItemDims& dims, Frame* frame, int depth) {
        int count = dims.pointeeDims.empty() ? 1 : product(dims.pointeeDims, frame);
        if (count <= 0) return nullptr;
        switch (item.typeIndex) {
            case PACK_STR_TYPE: {
                if (dims.pointeeDims.empty()) return heapText(text(-1));
                int width = resolve(dims.pointeeDims.back(), frame);
                auto* slots = static_cast<char*>(calloc(count, 1));
                fillStrings(slots, width, count / width);
                return slots;
            }
            case PACK_PI_STR_TYPE: {
                std::string type = typeNames_[counter_++ % 3];
                frame->piStrs.emplace_back(dims.name, type);
                return heapText(type);
            }
            case PACK_INT_TYPE: {
                auto* values = static_cast<int*>(calloc(count, sizeof(int)));
                fillInts(values, count);
                return values;
            }
            case PACK_DOUBLE_TYPE: {
                auto* values = static_cast<long long*>(calloc(count, sizeof(long long)));
                fillLongs(values, count);
                return values;
            }
            case PACK_CHAR_TYPE:
            case PACK_BIN_TYPE: {
                auto* bytes = static_cast<char*>(calloc(count, 1));
                fillBytes(item.typeIndex, bytes, count);
                return bytes;
            }
            case PACK_STRUCT_TYPE: {
                if (depth >= kMaxDepth) return nullptr;
                if (dims.name == "STR_PI") return heapText(text(-1));
                RecordLayout child;
                EXPECT_EQ(computeRecordLayout(std::string(dims.name).c_str(), nullptr, &child), 0);
                auto* records = static_cast<char*>(calloc(count, child.size));
                for (int k = 0; k < count; k++) fillRecord(dims.name, records + k * child.size, frame, depth + 1);
                return records;
            }
            default: ADD_FAILURE() << "unexpected pointer item " << item.name; return nullptr;
        }
    }
};

std::vector<std::string> allInstructionNames() {
    std::vector<std::string> names;
    for (const PackItem* table : {commonPackTable, apiRecordPackTable}) {
        for (const PackItem* row = table; std::strcmp(row->name, PACK_TABLE_END_NAME) != 0; row++) {
            if (std::find(names.begin(), names.end(), row->name) == names.end()) names.emplace_back(row->name);
        }
    }
    return names;
}

std::string bytesOf(const BytesBuf* packed) {
    return std::string(static_cast<const char*>(packed->buf), packed->buflen);
}

// Owns a record by instruction name, or a packed buffer.
struct OwnedRecord {
    std::string name;
    void* record = nullptr;
    ~OwnedRecord() {
        if (record != nullptr) freeStruct(record, name.c_str(), nullptr);
    }
};

struct OwnedBuf {
    BytesBuf* buf = nullptr;
    ~OwnedBuf() { freeBBuf(buf); }
};

// SqlResult_PI sizes its values by the rowCnt of its holder, so it exists only
// inside GenQueryOut_PI, where it is covered.
bool standsAlone(const std::string& name) { return name != "SqlResult_PI"; }

// The record read back from either protocol packs to the same bytes as the
// original in both protocols.
void expectRoundTrip(const std::string& name, int variant) {
    const int protocols[] = {PROT_NATIVE, PROT_XML};
    RecordGenerator generator(variant);
    OwnedRecord original{name, generator.makeRecord(name)};
    OwnedBuf packed[2];
    for (int protocol : protocols) {
        ASSERT_EQ(packStruct(original.record, &packed[protocol].buf, name.c_str(), nullptr, 0, protocol), 0);
    }
    for (int from : protocols) {
        OwnedRecord copy{name};
        const BytesBuf* input = packed[from].buf;
        ASSERT_EQ(unpackStruct(input->buf, input->buflen, &copy.record, name.c_str(), nullptr, from), 0);
        for (int to : protocols) {
            SCOPED_TRACE("read from protocol " + std::to_string(from) + ", packed as " + std::to_string(to));
            OwnedBuf again;
            ASSERT_EQ(packStruct(copy.record, &again.buf, name.c_str(), nullptr, 0, to), 0);
            EXPECT_EQ(bytesOf(again.buf), bytesOf(packed[to].buf));
        }
    }
}

TEST(RecordRoundTrip, EveryRecordOfBothTablesInBothProtocols) {
    for (int variant = 0; variant < 3; variant++) {
        for (const std::string& name : allInstructionNames()) {
            if (!standsAlone(name)) continue;
            SCOPED_TRACE(name + " variant " + std::to_string(variant));
            expectRoundTrip(name, variant);
        }
    }
}

// The shapes left out above, with the reading the wire gives them.

TEST(RecordRoundTripLimits, NativeRecordWhoseFirstMemberIsNullReadsBackNull) {
    char type[] = "INT_PI";
    int value = 7;
    MsParam unlabelled{nullptr, type, &value, nullptr};
    MsParam* params[] = {&unlabelled};
    MsParamArray array{1, 0, params};
    BytesBuf* packed = nullptr;
    ASSERT_EQ(packRecord(array, &packed, PROT_NATIVE), 0);
    MsParamArray* copy = nullptr;
    ASSERT_EQ(unpackRecord(*packed, &copy, PROT_NATIVE), 0);
    // The marker that opens the parameter's bytes also opens the array's, so
    // the whole pointer array reads back null.
    EXPECT_EQ(copy->paramLen, 1);
    EXPECT_EQ(copy->msParam, nullptr);
    freeRecord(copy);
    freeBBuf(packed);
}

TEST(RecordRoundTripLimits, XmlNullPointerBeforeASameTagMemberReadsBackSwapped) {
    DataObjInfo dest{};
    std::strcpy(dest.objPath, "/zone/home/dest");
    RegReplica reg{nullptr, &dest, {}};
    BytesBuf* packed = nullptr;
    ASSERT_EQ(packRecord(reg, &packed, PROT_XML), 0);
    RegReplica* copy = nullptr;
    ASSERT_EQ(unpackRecord(*packed, &copy, PROT_XML), 0);
    ASSERT_NE(copy->srcDataObjInfo, nullptr);
    EXPECT_STREQ(copy->srcDataObjInfo->objPath, "/zone/home/dest");
    EXPECT_EQ(copy->destDataObjInfo, nullptr);
    freeRecord(copy);
    freeBBuf(packed);
}

}  // namespace
