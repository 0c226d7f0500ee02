#pragma once

#include <string_view>

// Orders names as people read them: ASCII letters without regard to
// case, runs of digits by their value ("file2" before "file10"). Equal
// names by that rule fall back to their bytes, so that the order is total.
// Negative, zero or positive as strcmp.
int naturalCompare(std::string_view a, std::string_view b);
