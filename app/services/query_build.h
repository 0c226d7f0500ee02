#pragma once

#include <string>
#include <vector>

#include "core/records.h"

// A new request selecting every select column and asking column = value
// for every condition column (value i belongs to condition column i); the
// values are paths and names (a single quote is doubled). Null when the
// lists differ in length or memory runs out. Free with nimboWinFreeQuery.
GenQueryInp* nimboWinBuildQuery(const std::vector<int>& selectColumns, const std::vector<int>& condColumns,
                                const std::vector<std::string>& condValues);
// Frees the request's lists and the request.
void nimboWinFreeQuery(int numConditions, GenQueryInp* query);
