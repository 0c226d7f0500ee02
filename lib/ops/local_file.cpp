/*
 * Writes a download to a temporary file and puts it in place of the target only when it is
 * complete. openLocalDownload creates the file and registers it for cleanup, the caller writes to
 * its descriptor, and then either commitLocalDownload renames it or abortLocalDownload removes it.
 * The descriptor, temporary path and cleanup slot in LocalDownload are reset as each is given up.
 * Two loops for full reads and writes and an existence test complete the set.
 */
#include "ops/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/error_codes.h"
#include "core/log.h"
#include "ops/download_cleanup.h"
#include "ops/paths.h"

namespace {

// Atomic, so that downloads opened on several threads draw different numbers.
std::atomic<unsigned> downloadCounter{0};

// Keeps the slash, so a name can be appended directly: "a/b" gives "a/", and "b" gives an empty
// string, the current folder.
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
}

}  // namespace

int openLocalDownload(const char* target, LocalDownload* download, int fileMode) {
    *download = LocalDownload{};
    download->target = target;
    if (download->target == "-") {
        download->toStdout = true;
        download->fd = STDOUT_FILENO;
        return 0;
    }
    // A short fixed name, so that a target name of the longest length still
    // has a temporary name the folder accepts.
    const std::string folder = folderOf(download->target);
    removeStaleDownloads(folder);
    std::string prefix = folder + TEMP_DOWNLOAD_PREFIX;
    int err = 0;
    static const unsigned processTag = static_cast<unsigned>(getpid()) << 12;  // a clash only costs a retry
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned tag = downloadCounter.fetch_add(1) ^ processTag ^ static_cast<unsigned>(time(nullptr));
        char suffix[16];
        snprintf(suffix, sizeof suffix, "%08x", tag);
        std::string candidate = prefix + suffix;
        // O_EXCL makes the creation fail if the name is taken, so another download's file is never
        // opened. Only that clash (EEXIST) is tried again, with a new tag.
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(fileMode));
        if (fd >= 0) {
            download->fd = fd;
            download->tempPath = candidate;
            download->cleanupSlot = rememberTemporaryDownload(candidate);
            return 0;
        }
        err = errno;
        if (err != EEXIST) break;
    }
    int status = USER_FILE_DOES_NOT_EXIST - err;
    writeLog(LOG_ERROR, "cannot open file %s, status = %d", target, status);
    return status;
}

int commitLocalDownload(LocalDownload* download) {
    if (download->toStdout) return 0;
    // Some file systems report a failed write only at close, so the result is checked before the
    // target is replaced. The descriptor is then marked closed, so that the abort doesn't close it
    // again.
    if (download->fd >= 0 && close(download->fd) != 0) {
        int err = errno;
        download->fd = -1;
        abortLocalDownload(download);
        return UNIX_FILE_CLOSE_ERR - err;
    }
    download->fd = -1;
    // The temporary file is in the target's own folder, so the rename stays on one file system and
    // replaces an older target in one step.
    if (rename(download->tempPath.c_str(), download->target.c_str()) != 0) {
        int status = UNIX_FILE_RENAME_ERR - errno;
        writeLog(LOG_ERROR, "cannot rename %s onto %s, status = %d", download->tempPath.c_str(),
                 download->target.c_str(), status);
        abortLocalDownload(download);
        return status;
    }
    forgetTemporaryDownload(download->cleanupSlot);
    download->cleanupSlot = -1;
    download->tempPath.clear();
    return 0;
}

// The cleared descriptor and path make a second call, or one after a commit, close and unlink
// nothing.
void abortLocalDownload(LocalDownload* download) {
    if (download->toStdout) return;
    if (download->fd >= 0) close(download->fd);
    download->fd = -1;
    forgetTemporaryDownload(download->cleanupSlot);
    download->cleanupSlot = -1;
    if (!download->tempPath.empty()) unlink(download->tempPath.c_str());
    download->tempPath.clear();
}

long long writeFully(int fd, const void* buf, long long len) {
    const char* p = static_cast<const char*>(buf);
    long long done = 0;
    while (done < len) {
        ssize_t n = write(fd, p + done, static_cast<size_t>(len - done));
        if (n < 0 && errno == EINTR) continue;
        // A count below len tells the caller of the failure.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

long long readFully(int fd, void* buf, long long len) {
    char* p = static_cast<char*>(buf);
    long long done = 0;
    while (done < len) {
        ssize_t n = read(fd, p + done, static_cast<size_t>(len - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// lstat doesn't follow links, so a symbolic link with a missing target counts as existing.
bool localPathExists(const char* path) {
    struct stat st {};
    return lstat(path, &st) == 0;
}
