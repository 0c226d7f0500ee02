/*
 * Works out where each member of a packed record sits in host memory, walking the parsed
 * instruction without any record values. computeRecordLayout finds and parses the instruction text
 * and hands the items to a LayoutBuilder, which keeps a running offset and appends a member as it
 * places an item. An inline child gets a builder of its own, whose finished size and alignment are
 * then placed as one member of the parent. The first negative status ends the walk and is passed
 * up unchanged.
 */
#include "core/pack_layout.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/pack_item.h"
#include "core/pack_resolve.h"

namespace {

// Marks int items so that a dimension naming one shows up as negative.
constexpr int VALUE_FROM_RECORD = INT_MIN;

// Serves one record only: offset_ starts at 0 and nothing resets it, so each child record gets a
// new builder.
class LayoutBuilder {
public:
    LayoutBuilder(const PackItem* myPackTable, int depth) : table_(myPackTable), depth_(depth) {}

    int layout(ParsedItems items, RecordLayout* out) {
        ItemFrame frame;
        frame.items = std::move(items);
        frame.depth = depth_;
        for (ParsedItem& item : frame.items) item.firstInt = VALUE_FROM_RECORD;
        for (frame.current = 0; frame.current < frame.items.size(); ++frame.current) {
            int status = layoutItem(frame.items[frame.current], frame, out);
            if (status < 0) return status;
        }
        // Trailing padding keeps elements aligned when the record is repeated: a double with
        // 8-byte alignment and then an int end at 12, which gives size 16.
        out->size = alignUp(offset_, out->align);
        return 0;
    }

private:
    void place(RecordLayout* out, std::string_view name, size_t align, size_t size) {
        // Padding goes in before the member, so after a 3-byte char array a 4-aligned int lands at
        // offset 4, not 3.
        offset_ = alignUp(offset_, align);
        out->members.emplace_back(std::string(name), offset_);
        out->align = std::max(out->align, align);
        offset_ += size;
    }

    int layoutItem(const ParsedItem& item, const ItemFrame& frame, RecordLayout* out) {
        if (item.typeIndex == PACK_INT_DEPENDENT_TYPE) return layoutSelector(item, frame, out);
        // A pointer member takes one pointer whatever it points to, so its dimensions are not
        // resolved and may name ints of the record.
        if (item.pointerKind != NON_POINTER || item.typeIndex == PACK_DEPENDENT_TYPE) {
            place(out, itemNameProper(item), alignof(void*), sizeof(void*));
            return 0;
        }
        ItemDims dims;
        int status = resolveDepInArray(item, frame, &dims);
        if (status < 0) return status;
        for (int i = 0; i < dims.arrayDimCount; ++i) {
            // An earlier int of the record resolves to INT_MIN here, which has to be caught before
            // the product is cast to size_t.
            if (dims.arrayDims[i] < 0) return dependsOnRecord(item);
        }
        size_t count = static_cast<size_t>(dims.arrayProduct());
        switch (item.typeIndex) {
            case PACK_INT_TYPE: place(out, itemNameProper(item), alignof(int32_t), 4 * count); return 0;
            case PACK_DOUBLE_TYPE: place(out, itemNameProper(item), alignof(int64_t), 8 * count); return 0;
            case PACK_STR_TYPE:
            case PACK_PI_STR_TYPE:
                if (dims.arrayDimCount == 0) out->variableSize = true;
                place(out, itemNameProper(item), 1, dims.arrayDimCount == 0 ? 0 : count);
                return 0;
            case PACK_CHAR_TYPE:
            case PACK_BIN_TYPE: place(out, itemNameProper(item), 1, count); return 0;
            default: return layoutChild(item, count, out);
        }
    }

    int layoutChild(const ParsedItem& item, size_t count, RecordLayout* out) {
        std::string_view name = childInstructionName(item);
        // The depth limit ends an instruction that holds itself inline, which would otherwise
        // recurse without end.
        if (depth_ >= PACK_MAX_NESTING) return dependsOnRecord(item);
        const char* text = matchPackInstruct(name, table_);
        if (text == nullptr) return SYS_UNMATCH_PACK_INSTRUCTI_NAME;
        ParsedItems items;
        int status = parsePackInstruct(text, &items);
        if (status < 0) return status;
        RecordLayout child;
        LayoutBuilder builder(table_, depth_ + 1);
        if ((status = builder.layout(std::move(items), &child)) < 0) return status;
        if (child.variableSize) out->variableSize = true;
        place(out, name, child.align, child.size * count);
        return 0;
    }

    // Every alternative of a selector takes the same place; the first one
    // gives the members.
    int layoutSelector(const ParsedItem& item, const ItemFrame& frame, RecordLayout* out) {
        std::string_view text = item.name;
        size_t equals = text.find('=');
        if (equals == std::string_view::npos) return dependsOnRecord(item);
        size_t end = text.find(':', equals + 1);
        // From "kind:0,1=struct *A:2=str *b" this takes "struct *A". The parser rejects a
        // statement without its ";", so one is added.
        std::string alternative(text.substr(equals + 1, end == std::string_view::npos ? end : end - equals - 1));
        alternative += ';';
        ParsedItems items;
        int status = parsePackInstruct(alternative, &items);
        if (status < 0) return status;
        for (const ParsedItem& spliced : items) {
            if ((status = layoutItem(spliced, frame, out)) < 0) return status;
        }
        return 0;
    }

    int dependsOnRecord(const ParsedItem& item) {
        writeLog(LOG_ERROR, "computeRecordLayout: the place of %.*s depends on values in the record",
                 static_cast<int>(item.name.size()), item.name.data());
        return SYS_PACK_INSTRUCT_FORMAT_ERR;
    }

    const PackItem* table_;
    int depth_;
    size_t offset_ = 0;
};

}  // namespace

int computeRecordLayout(const char* packInstName, const PackItem* myPackTable, RecordLayout* out) {
    if (packInstName == nullptr || out == nullptr) return USER_PACKSTRUCT_INPUT_ERR;
    *out = RecordLayout();
    const char* text = matchPackInstruct(packInstName, myPackTable);
    if (text == nullptr) return SYS_UNMATCH_PACK_INSTRUCTI_NAME;
    ParsedItems items;
    int status = parsePackInstruct(text, &items);
    if (status < 0) return status;
    LayoutBuilder builder(myPackTable, 0);
    // On failure out may already hold members placed before the fault, so its contents count only
    // when the result is 0.
    return builder.layout(std::move(items), out);
}
