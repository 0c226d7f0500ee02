/*
 * Removes temporary download files that would otherwise stay behind. A fixed table of slots holds
 * the paths of downloads under way, and the signal handler unlinks those marked in use before it
 * lets the signal take its former effect. Leftovers of earlier processes are found without the
 * table, by scanning a folder once.
 */
#include "ops/download_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

#include "core/log.h"

namespace {

constexpr int SLOTS = 256;
constexpr time_t STALE_SECONDS = 24 * 60 * 60;

// FILLING marks a slot that is claimed but whose path is still being written; the handler passes
// over it.
enum SlotState { FREE = 0, FILLING = 1, IN_USE = 2 };

// Read by the signal handler: plain fixed buffers and lock-free flags only.
struct Slot {
    std::atomic<int> state{FREE};
    char path[PATH_MAX]{};
};
// All zero bytes before the program starts, as static storage is: no code
// at start touches its megabyte, page by page, for every command.
constinit Slot slots[SLOTS];

const int cleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[sizeof cleanupSignals / sizeof cleanupSignals[0]];

// The former action is restored before the signal is raised. The signal is blocked while this
// handler runs, so the raised one is delivered on return and meets the former action.
void removeAndRaise(int signalNumber) {
    for (Slot& slot : slots)
        if (slot.state.load() == IN_USE) unlink(slot.path);
    for (size_t i = 0; i < sizeof cleanupSignals / sizeof cleanupSignals[0]; ++i)
        if (cleanupSignals[i] == signalNumber) sigaction(signalNumber, &previous[i], nullptr);
    raise(signalNumber);
}

bool isTemporaryName(const char* name) {
    const size_t prefixLen = strlen(TEMP_DOWNLOAD_PREFIX);
    if (strncmp(name, TEMP_DOWNLOAD_PREFIX, prefixLen) != 0) return false;
    const char* tag = name + prefixLen;
    if (strlen(tag) != TEMP_DOWNLOAD_TAG_CHARS) return false;
    for (const char* c = tag; *c != '\0'; ++c)
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
    return true;
}

}  // namespace

void removeDownloadsOnSignals() {
    for (size_t i = 0; i < sizeof cleanupSignals / sizeof cleanupSignals[0]; ++i) {
        struct sigaction current {};
        sigaction(cleanupSignals[i], nullptr, &current);
        // Skipping our own handler makes a second call harmless: saving it as the previous action
        // would make removeAndRaise raise the signal to itself without end.
        if (current.sa_handler == SIG_IGN || current.sa_handler == removeAndRaise) continue;
        previous[i] = current;
        struct sigaction action {};
        action.sa_handler = removeAndRaise;
        sigemptyset(&action.sa_mask);
        for (int other : cleanupSignals) sigaddset(&action.sa_mask, other);
        sigaction(cleanupSignals[i], &action, nullptr);
    }
}

int rememberTemporaryDownload(const std::string& tempPath) {
    if (tempPath.size() >= PATH_MAX) return -1;
    for (int i = 0; i < SLOTS; ++i) {
        int expected = FREE;
        if (!slots[i].state.compare_exchange_strong(expected, FILLING)) continue;
        memcpy(slots[i].path, tempPath.c_str(), tempPath.size() + 1);
        // Marked only after the copy is complete, so the handler cannot read half a path.
        slots[i].state.store(IN_USE);
        return i;
    }
    return -1;
}

void forgetTemporaryDownload(int slot) {
    // A slot of -1 is ignored, so the result of rememberTemporaryDownload can be passed on
    // unchecked.
    if (slot >= 0 && slot < SLOTS) slots[slot].state.store(FREE);
}

void removeStaleDownloads(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The folder is entered before the scan, so one that cannot be opened is not tried again.
        if (!cleaned.insert(folder).second) return;
    }
    const std::string dir = folder.empty() ? "." : folder;
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return;
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(listing)) {
        if (!isTemporaryName(entry->d_name)) continue;
        struct stat st {};
        if (fstatat(dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // With links not followed, a symbolic link fails the regular-file test. A file aged 86399
        // seconds stays; at 86400 it goes.
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || now - st.st_mtime < STALE_SECONDS) continue;
        if (unlinkat(dirfd(listing), entry->d_name, 0) == 0)
            writeLog(LOG_NOTICE, "removed the stale temporary download %s%s", folder.c_str(), entry->d_name);
    }
    closedir(listing);
}
