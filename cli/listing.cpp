/*
 * Sorts a listing and writes it as short lines, aligned columns or JSON. The writers find the
 * replicas of one object by comparing neighbouring names, so sortListing() has to run first. The
 * aligned form goes through the replicas twice, once to measure the columns and once to write
 * them, rebuilding each row instead of keeping it. Text and JSON both go to the stream in pieces,
 * so a long listing is not held whole in memory as output.
 */
#include "listing.h"

#include <algorithm>
#include <array>

#include "human_size.h"
#include "json_writer.h"

namespace {

// Output is handed on in pieces of about this size.
constexpr size_t kPiece = 64 * 1024;

// The dash keeps the number of fields in a line constant; an empty cell would look like padding.
std::string field(const std::string& value) { return value.empty() ? "-" : value; }

// The fields of one long line; one of them is reused for every line.
constexpr size_t kLongFields = 9;
// Only the first count cells are valid: 8, or 9 with the checksum.
struct LongRow {
    std::array<std::string, kLongFields> cells;
    size_t count = 0;
};

void fillLongRow(const nimboWinDataobj& obj, const ListingStyle& style, LongRow& row) {
    row.cells[0] = obj.name;
    row.cells[1] = std::to_string(obj.replNum);
    row.cells[2] = style.humanSizes ? humanSize(obj.size, true) : std::to_string(obj.size);
    row.cells[3] = field(obj.owner);
    row.cells[4] = field(obj.modifyTime);
    row.cells[5] = std::to_string(obj.replStatus);
    row.cells[6] = field(obj.rescName);
    row.cells[7] = field(obj.rescGroup);
    row.count = 8;
    if (style.checksum) row.cells[row.count++] = field(obj.checksum);
}

LongRow headerRow(const ListingStyle& style) {
    // All nine titles are set, but a count of 8 hides CHECKSUM.
    LongRow row{{"NAME", "REPL", "SIZE", "OWNER", "MODIFIED", "STATUS", "RESOURCE", "GROUP", "CHECKSUM"}, 8};
    if (style.checksum) row.count = 9;
    return row;
}

using Widths = std::array<size_t, kLongFields>;

void widen(Widths& widths, const LongRow& row) {
    for (size_t c = 0; c < row.count; ++c) widths[c] = std::max(widths[c], row.cells[c].size());
}

// Cells padded to their column's width; the size column (2) is
// right-aligned, the last one is not padded.
void appendAligned(std::string& text, const LongRow& row, const Widths& widths) {
    for (size_t c = 0; c < row.count; ++c) {
        const std::string& cell = row.cells[c];
        if (c + 1 == row.count) {
            text += cell;
            break;
        }
        // The widths must already include this row, or the unsigned subtraction would wrap around.
        // A 3-character cell in a column of width 5 gets 2 blanks.
        const size_t pad = widths[c] - cell.size();
        if (c == 2)
            text.append(pad, ' ').append(cell);
        else
            text.append(cell).append(pad, ' ');
        text += "  ";
    }
    text += '\n';
}

// Text collected and handed to out piece by piece.
class PiecedOutput {
public:
    explicit PiecedOutput(std::ostream& out) : out_(out) {}
    // Writes the rest that never reached a full piece, on whichever path the writer returns.
    ~PiecedOutput() { out_ << text; }
    PiecedOutput(const PiecedOutput&) = delete;
    PiecedOutput& operator=(const PiecedOutput&) = delete;
    void handOnWhenFull() {
        if (text.size() < kPiece) return;
        out_ << text;
        text.clear();
    }
    std::string text;

private:
    std::ostream& out_;
};

}  // namespace

void sortListing(std::vector<nimboWinCollection>& colls, ListedReplicas& objs) {
    std::stable_sort(colls.begin(), colls.end(),
                     [](const nimboWinCollection& a, const nimboWinCollection& b) { return a.name < b.name; });
    objs.sortByName();
}

void writeListingText(std::ostream& out, const std::vector<nimboWinCollection>& colls, const ListedReplicas& objs,
                      const ListingStyle& style) {
    PiecedOutput piece(out);
    std::string& text = piece.text;
    if (!style.longFormat) {
        for (const nimboWinCollection& coll : colls) text += coll.name + "/\n";
        for (size_t i = 0; i < objs.size(); ++i) {
            // Prints a name only where it differs from the one before, so three replicas in a row
            // give one line.
            if (i == 0 || objs.name(i) != objs.name(i - 1)) text.append(objs.name(i)).append(1, '\n');
            piece.handOnWhenFull();
        }
        return;
    }
    const LongRow header = headerRow(style);
    // No row can be aligned until the widest cell of each column is known, hence a full pass
    // before the first line is written.
    Widths widths{};
    // A header that is not shown must not widen the columns.
    if (style.header) widen(widths, header);
    LongRow row;
    nimboWinDataobj obj;
    for (size_t i = 0; i < objs.size(); ++i) {
        objs.get(i, obj);
        fillLongRow(obj, style, row);
        widen(widths, row);
    }
    // The header, aligned with the rows, stands above the sub-collections.
    if (style.header) appendAligned(text, header, widths);
    for (const nimboWinCollection& coll : colls) text += coll.name + "/\n";
    for (size_t i = 0; i < objs.size(); ++i) {
        objs.get(i, obj);
        fillLongRow(obj, style, row);
        appendAligned(text, row, widths);
        piece.handOnWhenFull();
    }
}

void writeListingJson(std::ostream& out, const std::string& path, const std::vector<nimboWinCollection>& colls,
                      const ListedReplicas& objs) {
    JsonWriter json;
    json.beginObject().member("collection", path).key("collections").beginArray();
    for (const nimboWinCollection& coll : colls) {
        json.beginObject()
            .member("name", coll.name)
            .member("path", coll.fullPath)
            .member("owner", coll.owner)
            .member("type", coll.collType)
            .endObject();
    }
    json.endArray().key("dataObjects").beginArray();
    nimboWinDataobj obj;
    for (size_t i = 0; i < objs.size(); ++i) {
        objs.get(i, obj);
        // The first replica of a name opens the object and the last one closes it. For names a, a,
        // b: row 0 opens a, row 1 closes it, and row 2 both opens and closes b.
        if (i == 0 || objs.name(i) != objs.name(i - 1))
            json.beginObject().member("name", obj.name).key("replicas").beginArray();
        json.beginObject()
            .member("number", obj.replNum)
            .member("size", obj.size)
            .member("owner", obj.owner)
            .member("modified", obj.modifyTime)
            .member("status", obj.replStatus)
            .member("resource", obj.rescName)
            .member("resourceGroup", obj.rescGroup)
            .endObject();
        if (i + 1 == objs.size() || objs.name(i + 1) != objs.name(i)) json.endArray().endObject();
        // Hands the text on after every 1024 replicas. The writer's record of open brackets and
        // commas is kept apart from the text, so the document goes on correctly in the middle of
        // an object.
        if (i % 1024 == 1023) json.moveTo(out);
    }
    json.endArray().endObject();
    // Writes what followed the last hand-over, with the closing brackets and the line feed.
    out << json.text();
}
