/*
 * Builds the one-line progress text from the transfer figures. progressFraction() gives the share
 * that sets both bar and percentage; counts and the current file follow where they are known and
 * fit.
 */
#include "progress_line.h"

#include <algorithm>

#include "core/gcc12_restrict.h"
#include "human_size.h"
#include "terminal_text.h"

namespace {

constexpr size_t BAR_WIDTH = 20;
constexpr size_t MIN_NAME_CHARS = 12;

// Cuts instead of rounding, so 0.999 shows as 99 and 100 appears only for a full share.
int percentOf(double fraction) { return static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0); }

double share(long long done, long long total) {
    // No work counts as done, which also avoids dividing by zero: an empty file shows 100%.
    if (total <= 0) return 1.0;
    return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

// The end of the text that fits in width characters, "..." in front of a cut.
std::string tail(const std::string& text, size_t width) {
    if (text.size() <= width) return text;
    if (width <= 3) return std::string(width, '.');
    // For width 8, "abcdefghij" becomes "...fghij".
    return "..." + text.substr(text.size() - (width - 3));
}

}  // namespace

double progressFraction(const ProgressFigures& f) {
    if (f.bytesTotal > 0) return share(f.bytesDone + f.currentDone, f.bytesTotal);
    if (f.filesTotal > 0) return share(f.filesDone, f.filesTotal);
    return 0.0;
}

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
std::string progressLine(const ProgressFigures& f, size_t columns) {
    const double fraction = progressFraction(f);
    // The small addend keeps a product that rounding left just under a whole number from losing a
    // cell. 0.5 fills 10 of 20 cells, and 1.0 exactly 20, so the subtraction below cannot wrap.
    const size_t filled = static_cast<size_t>(fraction * BAR_WIDTH + 1e-9);
    std::string line = "[" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, '.') + "] " +
                       std::to_string(percentOf(fraction)) + "%";
    if (f.bytesTotal > 0) line += "  " + humanSize(f.bytesDone + f.currentDone) + " of " + humanSize(f.bytesTotal);
    if (f.filesTotal > 1) line += "  " + std::to_string(f.filesDone) + "/" + std::to_string(f.filesTotal) + " files";
    if (!f.currentFile.empty()) {
        const std::string name = escapedControls(f.currentFile);
        const double fileFraction = f.currentFinished ? 1.0 : share(f.currentDone, f.currentSize);
        const std::string fileShare =
            " (" + std::to_string(percentOf(fileFraction)) + "% of " + humanSize(std::max(0LL, f.currentSize)) + ")";
        const size_t used = line.size() + 2 + fileShare.size();
        // The 2 in used is for the blanks before the name. With 80 columns and 50 used, 29 remain.
        const size_t room = columns > used + 1 ? columns - 1 - used : 0;
        if (room >= MIN_NAME_CHARS || room >= name.size()) line += "  " + tail(name, room) + fileShare;
    }
    // A width of 0 leaves the line uncut, as columns - 1 would wrap.
    if (columns > 0 && line.size() > columns - 1) line.resize(columns - 1);
    return line;
}
NIMBO_GCC12_FALSE_RESTRICT_END
