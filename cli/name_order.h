#pragma once

#include <string>
#include <vector>

// Sorts texts in byte order (as std::sort does), fast for the names of one
// collection, which often share a long beginning and differ only after it.
void sortNames(std::vector<std::string>& names);
