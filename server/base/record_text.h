#pragma once

#include <string>

// The text of a string member of a received record; an absent one reads as "".
inline std::string pointerText(const char* p) { return p ? p : ""; }
