/*
 * Formats the contents of a collection as short lines, as an aligned table or as JSON. Callers are
 * expected to run sortListing first: both output functions recognise the replicas of one object
 * only by comparing neighbours, so unsorted input would show the same name more than once. For the
 * table, each object becomes a row of text cells, and alignedRows pads them once all widths are
 * known.
 */
#include "listing.h"

#include <algorithm>

#include "human_size.h"
#include "json_writer.h"

namespace {

// A visible mark keeps the number of blank-separated columns the same in each row.
std::string field(const std::string& value) { return value.empty() ? "-" : value; }

using Row = std::vector<std::string>;

// Columns padded to their widest cell; the size column (2) is right-aligned,
// the last one is not padded.
std::string alignedRows(const std::vector<Row>& rows) {
    std::vector<size_t> widths;
    for (const Row& row : rows) {
        // Rows may differ in length; new columns start at width 0. Widths count bytes, not
        // characters.
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    std::string text;
    for (const Row& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            // The subtraction cannot wrap, since the first loop made each width at least as large
            // as any cell in its column.
            const std::string pad(widths[c] - row[c].size(), ' ');
            if (c + 1 == row.size()) line += row[c];
            else line += (c == 2 ? pad + row[c] : row[c] + pad) + "  ";
        }
        text += line + "\n";
    }
    return text;
}

// The order of the cells must match the header in listingText, and the size must stay at index 2,
// the column that alignedRows aligns to the right.
Row longRow(const nimboWinDataobj& obj, const ListingStyle& style) {
    const bool humanSizes = style.humanSizes;
    Row row{obj.name,
            std::to_string(obj.replNum),
            humanSizes ? humanSize(obj.size, true) : std::to_string(obj.size),
            field(obj.owner),
            field(obj.modifyTime),
            std::to_string(obj.replStatus),
            field(obj.rescName),
            field(obj.rescGroup)};
    if (style.checksum) row.push_back(field(obj.checksum));
    return row;
}

}  // namespace

void sortListing(std::vector<nimboWinCollection>& colls, std::vector<nimboWinDataobj>& objs) {
    std::stable_sort(colls.begin(), colls.end(),
                     [](const nimboWinCollection& a, const nimboWinCollection& b) { return a.name < b.name; });
    // Names first, so that replicas of one object become neighbours, then by replica number.
    std::stable_sort(objs.begin(), objs.end(), [](const nimboWinDataobj& a, const nimboWinDataobj& b) {
        return a.name != b.name ? a.name < b.name : a.replNum < b.replNum;
    });
}

std::string listingText(const std::vector<nimboWinCollection>& colls, const std::vector<nimboWinDataobj>& objs,
                        const ListingStyle& style) {
    std::string collLines;
    for (const nimboWinCollection& coll : colls) collLines += coll.name + "/\n";
    if (!style.longFormat) {
        std::string text = collLines;
        // With a/0, a/1, b/0 the second entry equals its predecessor and is skipped, giving "a"
        // and "b".
        for (size_t i = 0; i < objs.size(); ++i)
            if (i == 0 || objs[i].name != objs[i - 1].name) text += objs[i].name + "\n";
        return text;
    }
    std::vector<Row> rows;
    if (style.header) {
        Row header{"NAME", "REPL", "SIZE", "OWNER", "MODIFIED", "STATUS", "RESOURCE", "GROUP"};
        if (style.checksum) header.push_back("CHECKSUM");
        // The header is an ordinary row, so its words take part in the column widths.
        rows.push_back(header);
    }
    for (const nimboWinDataobj& obj : objs) rows.push_back(longRow(obj, style));
    const std::string table = alignedRows(rows);
    if (!style.header) return collLines + table;
    // The header, aligned with the rows, stands above the sub-collections.
    const size_t headerEnd = table.find('\n') + 1;
    return table.substr(0, headerEnd) + collLines + table.substr(headerEnd);
}

std::string listingJson(const std::string& path, const std::vector<nimboWinCollection>& colls,
                        const std::vector<nimboWinDataobj>& objs) {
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
    for (size_t i = 0; i < objs.size(); ++i) {
        const nimboWinDataobj& obj = objs[i];
        // Opens an object at the first replica of a name; the matching test below closes it at the
        // last one. For a/0, a/1, b/0 this opens at 0 and 2 and closes at 1 and 2. Both tests must
        // use the same comparison, or the brackets no longer pair.
        if (i == 0 || obj.name != objs[i - 1].name) json.beginObject().member("name", obj.name).key("replicas").beginArray();
        json.beginObject()
            .member("number", obj.replNum)
            .member("size", obj.size)
            .member("owner", obj.owner)
            .member("modified", obj.modifyTime)
            .member("status", obj.replStatus)
            .member("resource", obj.rescName)
            .member("resourceGroup", obj.rescGroup)
            .endObject();
        if (i + 1 == objs.size() || objs[i + 1].name != obj.name) json.endArray().endObject();
    }
    json.endArray().endObject();
    return json.text();
}
