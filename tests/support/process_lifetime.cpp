/*
 * Ties what a test starts to the life of its process: a child asks the kernel to kill it along
 * with its parent, and temporary folders carry their owner's pid in the name, so the next process
 * that makes one with the same prefix can delete those whose owner is gone.
 */
#include "support/process_lifetime.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kTempDir = "/tmp";

// Only ESRCH proves absence, as EPERM means a live process of another user. Testing pid > 0 keeps
// ownerOf's -1 from kill, where it would address many processes.
bool processGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The pid in a folder name "<prefix><pid>-...", or -1.
pid_t ownerOf(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return -1;
    const size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size()) return -1;
    const std::string digits = name.substr(prefix.size(), dash - prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return static_cast<pid_t>(std::atol(digits.c_str()));
}

// Another process may be removing the same folders: failures are ignored.
void removeLeftovers(const std::string& prefix, const std::function<void(const std::string&)>& beforeRemoval) {
    std::error_code ec;
    // Collected first and deleted afterwards, so /tmp does not lose entries under the running
    // iterator.
    std::vector<std::string> gone;
    for (const fs::directory_entry& entry : fs::directory_iterator(kTempDir, ec)) {
        const std::string name = entry.path().filename().string();
        if (processGone(ownerOf(name, prefix))) gone.push_back(entry.path().string());
    }
    for (const std::string& folder : gone) {
        if (beforeRemoval) beforeRemoval(folder);
        fs::remove_all(folder, ec);
    }
}

}  // namespace

// The signal is requested before the check, so a parent that ends between the two steps is still
// noticed.
void endWithParent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);  // it went before the call
}

std::string makeProcessFolder(const std::string& prefix, const std::function<void(const std::string&)>& beforeRemoval) {
    removeLeftovers(prefix, beforeRemoval);
    std::string pattern = std::string(kTempDir) + "/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern + " failed");
    return pattern;
}
