#pragma once

#include <string>
#include <string_view>

// Names and messages from the server shown on a terminal: a control
// character there is a command to the terminal (a new window title, a
// cleared screen, a moved cursor), so it is shown escaped as \xHH, and so
// are the two bytes of a C1 control (U+0080 to U+009F).

// The text with every control character escaped, line feeds and tabs too
// unless keepLines.
std::string escapedControls(std::string_view text, bool keepLines = false);

// From here on, what the program writes to std::cout and std::cerr is
// shown with its control characters escaped (line feeds and tabs kept)
// when that stream is a terminal.
void escapeControlsOnTerminals();
