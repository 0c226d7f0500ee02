#pragma once

#include <string>

// A byte count for people, in binary units: "512 B", "1.5 KiB", "2.0 MiB"
// (2^20 bytes), "3.1 GiB", up to EiB; compact drops the blank ("1.5MiB").
std::string humanSize(long long bytes, bool compact = false);
