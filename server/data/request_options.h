#pragma once

#include <string>

struct KeyValPair;

// Values taken from a data request's options.

// The catalogue's data_mode text of a createMode ("" when none is given).
std::string dataModeText(int createMode);

// A keyword's value, "" when absent.
std::string keywordValue(const KeyValPair& options, const char* keyword);
