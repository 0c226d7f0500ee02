#include "report.h"

#include <iostream>

#include "core/log.h"
#include "progress_bar.h"

std::string errorText(const std::string& prefix, int status) {
    const char* subName = "";
    const char* name = statusName(status, &subName);
    return prefix + ": " + (name != nullptr ? name : "") + " " + (subName != nullptr ? subName : "");
}

int reportError(const std::string& prefix, int status) {
    endProgressLine();
    std::cerr << errorText(prefix, status) << '\n';
    return EXIT_FAILED;
}

int usageError(const std::string& message) {
    endProgressLine();
    std::cerr << "nimbo: " << message << "\nRun with --help for more information.\n";
    return EXIT_USAGE;
}
