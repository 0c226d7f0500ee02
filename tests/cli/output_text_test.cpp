/*
 * Compares the exact text that the client's formatting helpers produce: sizes, JSON, listings,
 * progress lines and escaped control characters. For listings, small builders make collections and
 * replicas with fixed attributes, listed() gathers the replicas, and the writers print into a
 * string stream whose content is compared as a whole. Listing data is either sorted with
 * sortListing first or already given in order. The progress tests fill in a set of figures and
 * check the line for a given terminal width. The tests share no state, so each can run alone.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "human_size.h"
#include "json_writer.h"
#include "listing.h"
#include "progress_line.h"
#include "terminal_text.h"

namespace {

TEST(HumanSize, BinaryUnits) {
    // The edges of each unit matter most. 1048575 is one byte short of a MiB: as KiB it would
    // round to 1024.0, so the next unit is expected instead.
    const std::pair<long long, std::string> cases[] = {
        {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},    {1048575, "1.0 MiB"},      {1048576, "1.0 MiB"},
        {1572864, "1.5 MiB"}, {2147483648LL, "2.0 GiB"}, {5LL << 40, "5.0 TiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(humanSize(bytes), text) << bytes;
    // The second argument selects the form without a space, which the listing columns and the
    // header row rely on to keep a size in one word.
    EXPECT_EQ(humanSize(1572864, true), "1.5MiB");
}

TEST(JsonWriter, AnyNameReadsBackExactly) {
    JsonWriter json;
    json.beginObject()
        .member("name", std::string("a b\n\"c\"\\d\te\x01"))
        .key("list")
        .beginArray()
        .value(1)
        .value("x")
        .endArray()
        .member("empty", std::vector<std::string>{})
        .endObject();
    EXPECT_EQ(json.text(), "{\"name\":\"a b\\n\\\"c\\\"\\\\d\\te\\u0001\",\"list\":[1,\"x\"],\"empty\":[]}\n");
    EXPECT_EQ(jsonString("it's"), "\"it's\"");
}

// The resource group is left unset, which is why the long listing shows "-" in that column and the
// JSON an empty string.
nimboWinDataobj replica(const std::string& name, int replNum, long long size) {
    nimboWinDataobj obj;
    obj.name = name;
    obj.replNum = replNum;
    obj.size = size;
    obj.owner = "alice";
    obj.modifyTime = "2026-01-02.03:04:05";
    obj.replStatus = 1;
    obj.rescName = "demoResc";
    return obj;
}

nimboWinCollection collection(const std::string& name) {
    nimboWinCollection coll;
    coll.name = name;
    coll.fullPath = "/z/" + name;
    return coll;
}

// Adds the replicas in the order given and does not sort them, so a caller that expects sorted
// output passes them in order or calls sortListing afterwards.
ListedReplicas listed(const std::vector<nimboWinDataobj>& objs) {
    ListedReplicas out;
    for (const nimboWinDataobj& obj : objs) out.add(obj);
    return out;
}

std::string listingText(const std::vector<nimboWinCollection>& colls, const std::vector<nimboWinDataobj>& objs,
                        const ListingStyle& style) {
    std::ostringstream out;
    writeListingText(out, colls, listed(objs), style);
    return out.str();
}

std::string listingJson(const std::string& path, const std::vector<nimboWinCollection>& colls,
                        const std::vector<nimboWinDataobj>& objs) {
    std::ostringstream out;
    writeListingJson(out, path, colls, listed(objs));
    return out.str();
}

TEST(Listing, SortedCollectionsFirstOneLinePerObject) {
    std::vector<nimboWinCollection> colls = {collection("zeta"), collection("alpha")};
    ListedReplicas objs = listed({replica("b.txt", 1, 5), replica("a.txt", 0, 3), replica("b.txt", 0, 5)});
    // Sorts both containers in place, replicas by name and then by number: b.txt replica 0 ends up
    // before replica 1 although it was added after it.
    sortListing(colls, objs);
    std::ostringstream plain, longText;
    // The default style names an object once however many replicas it has, so b.txt appears on one
    // line here and on two in the long format below.
    writeListingText(plain, colls, objs, {});
    EXPECT_EQ(plain.str(), "alpha/\nzeta/\na.txt\nb.txt\n");
    // With a header each column is at least as wide as its title: "3B" is right-aligned under
    // SIZE. The calls below have no header, and their columns shrink to the data.
    writeListingText(longText, colls, objs, {.longFormat = true, .humanSizes = true, .header = true});
    EXPECT_EQ(longText.str(),
              "NAME   REPL  SIZE  OWNER  MODIFIED             STATUS  RESOURCE  GROUP\n"
              "alpha/\nzeta/\n"
              "a.txt  0       3B  alice  2026-01-02.03:04:05  1       demoResc  -\n"
              "b.txt  0       5B  alice  2026-01-02.03:04:05  1       demoResc  -\n"
              "b.txt  1       5B  alice  2026-01-02.03:04:05  1       demoResc  -\n");
    // 3 << 30 is 3221225472 bytes, so the same replica shows as 3.0GiB with human sizes and as the
    // plain number without them.
    const std::vector<nimboWinDataobj> big = {replica("big", 0, 3LL << 30)};
    EXPECT_EQ(listingText({}, big, {.longFormat = true, .humanSizes = true}),
              "big  0  3.0GiB  alice  2026-01-02.03:04:05  1  demoResc  -\n");
    EXPECT_EQ(listingText({}, big, {.longFormat = true}),
              "big  0  3221225472  alice  2026-01-02.03:04:05  1  demoResc  -\n");
}

TEST(Listing, JsonGroupsReplicasUnderTheirObject) {
    std::vector<nimboWinCollection> colls = {collection("with space\nand newline")};
    // The two replicas of "a" stand next to each other and must become one object with two
    // entries; the change of name to "b" starts the next object.
    std::vector<nimboWinDataobj> objs = {replica("a", 0, 3), replica("a", 1, 3), replica("b", 0, 7)};
    const std::string json = listingJson("/z", colls, objs);
    EXPECT_EQ(json,
              "{\"collection\":\"/z\",\"collections\":[{\"name\":\"with space\\nand newline\",\"path\":\"/z/with "
              "space\\nand newline\",\"owner\":\"\",\"type\":\"\"}],\"dataObjects\":[{\"name\":\"a\",\"replicas\":["
              "{\"number\":0,\"size\":3,\"owner\":\"alice\",\"modified\":\"2026-01-02.03:04:05\",\"status\":1,"
              "\"resource\":\"demoResc\",\"resourceGroup\":\"\"},{\"number\":1,\"size\":3,\"owner\":\"alice\","
              "\"modified\":\"2026-01-02.03:04:05\",\"status\":1,\"resource\":\"demoResc\",\"resourceGroup\":\"\"}]},"
              "{\"name\":\"b\",\"replicas\":[{\"number\":0,\"size\":7,\"owner\":\"alice\",\"modified\":\"2026-01-02."
              "03:04:05\",\"status\":1,\"resource\":\"demoResc\",\"resourceGroup\":\"\"}]}]}\n");
}

// Long listings are handed on in pieces: nothing is lost or doubled where
// one piece ends and the next begins.
TEST(Listing, ALongListingComesOutWhole) {
    std::vector<nimboWinDataobj> objs;
    // Starting at 10000 keeps every number at five digits, so the order of names equals the order
    // of numbers and no name is padded in its column.
    for (int i = 0; i < 5000; ++i) objs.push_back(replica("object-" + std::to_string(10000 + i), 0, i));
    const std::string text = listingText({}, objs, {.longFormat = true});
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // rfind with position 0 can only match at the start of the line, so this is a test for the
        // beginning. The counter in the expected name also catches a line that is lost, doubled or
        // out of order.
        EXPECT_EQ(line.rfind("object-" + std::to_string(10000 + count) + "  0  ", 0), 0u) << line;
        ++count;
    }
    EXPECT_EQ(count, 5000);
    const std::string json = listingJson("/z", {}, objs);
    size_t names = 0;
    for (size_t at = json.find("{\"name\":\"object-"); at != std::string::npos;
         at = json.find("{\"name\":\"object-", at + 1))
        ++names;
    EXPECT_EQ(names, 5000u);
    // The tail closes the last object, the array of data objects and the document, which shows
    // that the final piece was written too.
    EXPECT_EQ(json.substr(json.size() - 4), "}]}\n");
}

// The bar grows with the bytes done, never beyond full, and the line never
// reaches the last column of the terminal.
TEST(ProgressLine, FillsByBytesAndFitsTheTerminal) {
    // Finished bytes and those of the current file add up: 1 MiB + 1 MiB of 4 MiB is 50%, or 10 of
    // the 20 cells. The share in brackets at the end is that of the current file alone, 1 of 2
    // MiB.
    ProgressFigures f;
    f.filesTotal = 2;
    f.bytesTotal = 4 << 20;
    f.bytesDone = 1 << 20;
    f.currentFile = "/z/home/alice/big.bin";
    f.currentSize = 2 << 20;
    f.currentDone = 1 << 20;
    f.filesDone = 1;
    EXPECT_EQ(progressLine(f, 120),
              "[##########..........] 50%  2.0 MiB of 4.0 MiB  1/2 files  /z/home/alice/big.bin (50% of 2.0 MiB)");
    double last = -1;
    // Steps of 256 KiB take the current file from 0 to 2 MiB, so the whole moves from 0.25 to
    // 0.75. Starting last at -1 lets the first comparison pass.
    for (long long done = 0; done <= (2 << 20); done += 1 << 18) {
        f.currentDone = done;
        const double fraction = progressFraction(f);
        EXPECT_GE(fraction, last);
        EXPECT_LE(fraction, 1.0);
        last = fraction;
    }
    f.currentDone = 10LL << 20;  // more than announced
    // 1 MiB + 10 MiB of 4 MiB would be 275%, so the fraction has to be capped. The 27 characters
    // are the bar with its brackets, a space and "100%".
    EXPECT_EQ(progressLine(f, 200).substr(0, 27), "[####################] 100%");
    // The narrowest width is smaller than the bar with its brackets, so the line must be cut as
    // well, not only the file name.
    for (size_t columns : {20u, 40u, 60u, 80u}) {
        const std::string line = progressLine(f, columns);
        EXPECT_LT(line.size(), columns) << line;
    }
    const std::string narrow = progressLine(f, 100);
    // A name that is too long loses its beginning and keeps its end, where the file's own name
    // stands.
    EXPECT_NE(narrow.find("  ...ome/alice/big.bin (100% of 2.0 MiB)"), std::string::npos) << narrow;
}

TEST(ProgressLine, SmallAndEmptyFilesShowTheirShare) {
    // With a total of 0 bytes the bar stays at 0% instead of dividing by zero, while the empty
    // file itself counts as complete. The byte figures are left out, and so is the file count, as
    // there is only one file.
    ProgressFigures f;
    f.filesTotal = 1;
    f.currentFile = "empty";
    EXPECT_EQ(progressLine(f, 80), "[....................] 0%  empty (100% of 0 B)");
    f.bytesTotal = 10;
    f.currentSize = 10;
    f.currentDone = 10;
    EXPECT_EQ(progressLine(f, 80), "[####################] 100%  10 B of 10 B  empty (100% of 10 B)");
}

}  // namespace

TEST(TerminalText, ControlCharactersAreEscaped) {
    // Some literals are split because a hex escape takes in every hex digit that follows: "\x07b"
    // would be one character. The bytes c2 9b are the UTF-8 form of the control character U+009B
    // and are escaped, whereas c2 a0 is beyond that range and stays. A c2 at the very end has no
    // second byte and passes unchanged. Keeping lines spares newline and tab, but not carriage
    // return.
    const struct {
        std::string text;
        bool keepLines;
        std::string shown;
    } cases[] = {
        {"plain name.txt", false, "plain name.txt"},
        {"a\x1b]2;t\x07"
         "b",
         false, "a\\x1b]2;t\\x07b"},
        {"a\nb\tc\r", false, "a\\x0ab\\x09c\\x0d"},
        {"a\nb\tc\r", true, "a\nb\tc\\x0d"},
        {"del\x7f", false, "del\\x7f"},
        {"csi\xc2\x9b"
         "2J",
         false, "csi\\xc2\\x9b2J"},
        {"caf\xc3\xa9 \xc2\xa0", false, "caf\xc3\xa9 \xc2\xa0"},
        {"end\xc2", false, "end\xc2"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapedControls(c.text, c.keepLines), c.shown) << c.shown;

    // progressLine escapes the name itself, so callers hand over the raw path.
    ProgressFigures f;
    f.filesTotal = 1;
    f.currentFile = "t\x1b]2;x\x07";
    EXPECT_EQ(progressLine(f, 80), "[....................] 0%  t\\x1b]2;x\\x07 (100% of 0 B)");
}
