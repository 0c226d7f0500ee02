/*
 * Scales a byte count by 1024 until it fits its unit, then prints one decimal.
 */
#include "human_size.h"

#include <cstdio>

std::string humanSize(long long bytes, bool compact) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    const char* blank = compact ? "" : " ";
    // Whole bytes get no decimal; negative counts also end here.
    if (bytes < 1024) return std::to_string(bytes) + blank + "B";
    // 1048576 gives 1024.0 here, which one pass of the loop makes "1.0 MiB".
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // 1023.95 KiB would print as "1024.0 KiB": move on to the next unit.
    while (value >= 1023.95 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%s%s", value, blank, units[unit]);
    return text;
}
