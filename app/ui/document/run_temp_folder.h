#pragma once

#include <string>

// The private folder of this run for files downloaded to be opened: created
// on first use with mode 0700 below the user's cache folder, removed with
// its contents when the application object goes (links inside are removed,
// never followed). Empty when it cannot be created.
std::string runTempFolder();
