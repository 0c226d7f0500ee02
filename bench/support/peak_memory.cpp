/*
 * Resets and reads a process's resident memory high-water mark through its /proc entries.
 */
#include "support/peak_memory.h"

#include <fstream>
#include <string>

namespace {

std::string procFile(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

}  // namespace

void resetPeakMemory(pid_t pid) { std::ofstream(procFile(pid, "clear_refs")) << "5"; }

double peakMemoryMiB(pid_t pid) {
    std::ifstream in(procFile(pid, "status"));
    std::string line;
    // The kernel gives VmHWM in kB, so 20480 comes back as 20.
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
