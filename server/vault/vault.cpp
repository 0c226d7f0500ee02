#include "server/vault/vault.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/error_codes.h"
#include "core/gcc12_restrict.h"
#include "core/hex_text.h"

namespace {

std::vector<std::string> splitComponents(const std::string& rel) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        if (slash == std::string::npos) slash = rel.size();
        if (slash > start) parts.push_back(rel.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

bool componentIsSafe(const std::string& part) {
    if (part.empty() || part == "." || part == "..") return false;
    return std::none_of(part.begin(), part.end(),
                        [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

int errnoStatus(int base) { return base - (errno > 0 && errno < 1000 ? errno : 0); }

// A link met on the way is an attempt to leave the vault, not a plain error.
int openFailure(int base) {
    if (errno == ELOOP || errno == ENOTDIR) return SYS_INVALID_FILE_PATH;
    return errnoStatus(base);
}

// Names of the temporary files of VaultWriter: "." + name + ".part-" + 16
// lowercase hex digits.
bool isPartialName(const std::string& name) {
    size_t mark = name.rfind(".part-");
    if (name.empty() || name[0] != '.' || mark == std::string::npos || name.size() != mark + 6 + 16) return false;
    return std::all_of(name.begin() + static_cast<long>(mark) + 6, name.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c); });
}

// The flushes of one folder, shared by the writers that commit into it at
// the same time: a flush that starts after a writer's rename makes that
// name durable too, so a writer waits for one instead of making its own.
class FolderFlushes {
public:
    int flush(int dirFd) {
        struct stat st;
        if (::fstat(dirFd, &st) != 0) return errnoStatus(UNIX_FILE_FSYNC_ERR);
        std::shared_ptr<Folder> folder = folderOf({st.st_dev, st.st_ino});
        int status = flushAfterRename(*folder, dirFd);
        release(folder, {st.st_dev, st.st_ino});
        return status;
    }

private:
    using Key = std::pair<dev_t, ino_t>;
    struct Folder {
        std::mutex mutex;
        std::condition_variable done;
        std::uint64_t renamed = 0;      // tickets handed out, one per committed name
        std::uint64_t flushedUpTo = 0;  // every ticket up to this one is durable
        bool flushing = false;
    };

    static int flushAfterRename(Folder& folder, int dirFd) {
        std::unique_lock<std::mutex> lock(folder.mutex);
        const std::uint64_t ticket = ++folder.renamed;
        while (folder.flushedUpTo < ticket) {
            if (folder.flushing) {
                folder.done.wait(lock);
                continue;
            }
            folder.flushing = true;
            const std::uint64_t covered = folder.renamed;
            lock.unlock();
            const int status = ::fsync(dirFd) == 0 ? 0 : errnoStatus(UNIX_FILE_FSYNC_ERR);
            lock.lock();
            folder.flushing = false;
            if (status == 0) folder.flushedUpTo = std::max(folder.flushedUpTo, covered);
            folder.done.notify_all();
            if (status != 0) return status;
        }
        return 0;
    }

    std::shared_ptr<Folder> folderOf(const Key& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& slot = folders_[key];
        if (!slot) slot = std::make_shared<Folder>();
        return slot;
    }

    // A folder nobody is committing into is forgotten.
    void release(std::shared_ptr<Folder>& folder, const Key& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        folder.reset();
        auto it = folders_.find(key);
        if (it != folders_.end() && it->second.use_count() == 1) folders_.erase(it);
    }

    std::mutex mutex_;
    std::map<Key, std::shared_ptr<Folder>> folders_;
};

FolderFlushes folderFlushes;

}  // namespace

Vault::Vault(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

int Vault::relativePathFor(const std::string& logicalPath, std::string& rel) {
    rel.clear();
    for (const auto& part : splitComponents(logicalPath)) {
        if (!componentIsSafe(part)) return USER_INPUT_PATH_ERR;
        if (!rel.empty()) rel += '/';
        rel += part;
    }
    if (rel.empty() || logicalPath.find('\0') != std::string::npos) return USER_INPUT_PATH_ERR;
    for (const auto& part : splitComponents(logicalPath))
        if (part.size() > 255) return USER_INPUT_PATH_ERR;
    return 0;
}

std::string Vault::fullPath(const std::string& rel) const { return root_ + "/" + rel; }

int Vault::relativeOf(const std::string& full, std::string& rel) const {
    std::string prefix = root_ + "/";
    if (full.compare(0, prefix.size(), prefix) != 0) return SYS_INVALID_FILE_PATH;
    std::string rest = full.substr(prefix.size());
    for (const auto& part : splitComponents(rest))
        if (!componentIsSafe(part)) return SYS_INVALID_FILE_PATH;
    rel = rest;
    return rel.empty() ? SYS_INVALID_FILE_PATH : 0;
}

namespace {

// The folder of the first count parts in one call: the kernel walks them
// without following any link and without leaving the root. -1 when the
// folder is missing, a link is met or the kernel lacks the call; the walk of
// one component at a time then finds out which (and creates what is missing).
int openDirAtOnce(const std::string& root, const std::vector<std::string>& parts, size_t count) {
    if (count == 0) return -1;
    std::string rel;
    for (size_t i = 0; i < count; i++) {
        if (!componentIsSafe(parts[i])) return -1;
        if (i > 0) rel += '/';
        rel += parts[i];
    }
    int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return -1;
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof how));
    ::close(rootFd);
    return fd;
}

}  // namespace

int Vault::openDir(const std::vector<std::string>& parts, size_t count, bool create, int& dirFd) const {
    if (int fd = openDirAtOnce(root_, parts, count); fd >= 0) {
        dirFd = fd;
        return 0;
    }
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && create && errno == ENOENT) {
        if (::mkdir(root_.c_str(), 0700) != 0 && errno != EEXIST) return errnoStatus(UNIX_FILE_MKDIR_ERR);
        fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return errnoStatus(UNIX_FILE_OPENDIR_ERR);
    for (size_t i = 0; i < count; i++) {
        if (!componentIsSafe(parts[i])) {
            ::close(fd);
            return SYS_INVALID_FILE_PATH;
        }
        int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && create && errno == ENOENT) {
            if (::mkdirat(fd, parts[i].c_str(), 0700) != 0) {
                if (errno != EEXIST) {
                    int status = errnoStatus(UNIX_FILE_MKDIR_ERR);
                    ::close(fd);
                    return status;
                }
            } else if (::fsync(fd) != 0) {
                // The new folder's entry must be as durable as the files
                // committed into it.
                int status = errnoStatus(UNIX_FILE_FSYNC_ERR);
                ::close(fd);
                return status;
            }
            next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            int status = openFailure(UNIX_FILE_OPENDIR_ERR);
            ::close(fd);
            return status;
        }
        ::close(fd);
        fd = next;
    }
    dirFd = fd;
    return 0;
}

int Vault::openParent(const std::string& rel, bool create, int& dirFd, std::string& leaf) const {
    auto parts = splitComponents(rel);
    if (parts.empty() || !componentIsSafe(parts.back())) return SYS_INVALID_FILE_PATH;
    leaf = parts.back();
    return openDir(parts, parts.size() - 1, create, dirFd);
}

int Vault::openForRead(const std::string& rel, int& fd) const {
    int dirFd;
    std::string leaf;
    int status = openParent(rel, false, dirFd, leaf);
    if (status < 0) return status == UNIX_FILE_OPENDIR_ERR - ENOENT ? UNIX_FILE_OPEN_ERR - ENOENT : status;
    // Without O_NONBLOCK a FIFO or a device could hold the open for ever;
    // only a regular file is read, and for that the flag changes nothing.
    fd = ::openat(dirFd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    status = fd < 0 ? openFailure(UNIX_FILE_OPEN_ERR) : 0;
    ::close(dirFd);
    if (status == 0) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
            ::close(fd);
            fd = -1;
            return SYS_PATH_IS_NOT_A_FILE;
        }
    }
    return status;
}

int Vault::statPath(const std::string& rel, struct stat& st) const {
    int dirFd;
    std::string leaf;
    int status = openParent(rel, false, dirFd, leaf);
    if (status < 0) return status;
    status = ::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errnoStatus(UNIX_FILE_STAT_ERR);
    ::close(dirFd);
    return status;
}

int Vault::removeFile(const std::string& rel) const {
    int dirFd;
    std::string leaf;
    int status = openParent(rel, false, dirFd, leaf);
    if (status < 0) return status;
    if (::unlinkat(dirFd, leaf.c_str(), 0) != 0 && errno != ENOENT) status = errnoStatus(UNIX_FILE_UNLINK_ERR);
    ::close(dirFd);
    return status;
}

int Vault::listDir(const std::string& rel, std::vector<Entry>& out) const {
    out.clear();
    auto parts = splitComponents(rel);
    int dirFd;
    int status = openDir(parts, parts.size(), false, dirFd);
    if (status < 0) return status;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return errnoStatus(UNIX_FILE_OPENDIR_ERR);
    }
    while (struct dirent* ent = ::readdir(dir)) {
        std::string name = ent->d_name;
        if (!componentIsSafe(name)) continue;
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        out.push_back({name, S_ISDIR(st.st_mode), static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime),
                       static_cast<int>(st.st_mode & 07777)});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return 0;
}

VaultWriter::~VaultWriter() { abort(); }

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
int VaultWriter::begin(const Vault& vault, const std::string& rel, bool runningChecksum, Writeback writeback) {
    abort();
    std::string target = rel;
    leaf_.clear();
    int status = vault.openParent(target, true, dirFd_, leaf_);
    if (status == SYS_INVALID_FILE_PATH && !leaf_.empty()) {
        // Something that is no folder (a renamed object's file, a planted
        // link) stands where a folder of the path would go.
        target = std::string(DISPLACED_DIR) + "/" + leaf_;
        status = vault.openParent(target, true, dirFd_, leaf_);
    }
    if (status < 0) return status;
    // A committed file must never look like an unfinished write, which
    // start-up removes.
    if (isPartialName(leaf_)) leaf_ += ".f";
    size_t slash = target.rfind('/');
    dirRel_ = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    unsigned char rnd[8];
    RAND_bytes(rnd, sizeof rnd);
    tmpName_ = "." + leaf_.substr(0, 200) + ".part-" + hexText(rnd, sizeof rnd);
    fd_ = ::openat(dirFd_, tmpName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        status = openFailure(UNIX_FILE_CREATE_ERR);
        ::close(dirFd_);
        dirFd_ = -1;
        return status;
    }
    written_ = size_ = offset_ = 0;
    inOrder_ = runningChecksum;
    writeback_ = writeback;
    return 0;
}
NIMBO_GCC12_FALSE_RESTRICT_END

int VaultWriter::write(const void* data, size_t len) {
    int status = writeAt(data, len, offset_);
    if (status >= 0) offset_ += static_cast<int64_t>(len);
    return status;
}

int VaultWriter::writeAt(const void* data, size_t len, int64_t offset) {
    if (fd_ < 0) return SYS_BAD_FILE_DESCRIPTOR;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(fd_, p + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return errnoStatus(UNIX_FILE_WRITE_ERR);
        done += static_cast<size_t>(n);
    }
    // Starts the writeback of these pages now; commit() still waits for it.
    if (writeback_ == Writeback::AtOnce)
        ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(len), SYNC_FILE_RANGE_WRITE);
    trackChecksum(offset, len);
    written_ += static_cast<int64_t>(len);
    size_ = std::max(size_, offset + static_cast<int64_t>(len));
    return static_cast<int>(len);
}

void VaultWriter::trackChecksum(int64_t offset, size_t len) {
    if (offset != written_) inOrder_ = false;
    if (!inOrder_ || len == 0) return;
    if (written_ == 0) {
        md5_ = std::make_unique<TrailingMd5>();
        if (md5_->start(fd_) < 0) md5_.reset();  // checksum() reads the file back instead
    }
    if (md5_) md5_->wrote(offset, static_cast<int64_t>(len));
}

int VaultWriter::checksum(std::string& hex) {
    if (fd_ < 0) return SYS_BAD_FILE_DESCRIPTOR;
    if (inOrder_ && md5_ && md5_->inOrder() && written_ > 0) {
        int status = md5_->finish(hex);
        md5_.reset();
        if (status == 0) return 0;
    }
    return md5OfFd(fd_, hex);
}

int VaultWriter::commit(std::string& finalRel) {
    if (fd_ < 0) return SYS_BAD_FILE_DESCRIPTOR;
    // The file takes its name before anything is flushed: a new file's flush
    // then writes its folder entry along with it, and the folder's own flush
    // below finds nothing left to write. Until both are done no catalogue
    // row names the file; a stop in between leaves a file that the start-up
    // scrub removes.
    std::string name;
    int status = takeName(name);
    // The data and the size that reads need; timestamps may follow later.
    if (status == 0 && ::fdatasync(fd_) != 0) status = errnoStatus(UNIX_FILE_FSYNC_ERR);
    if (::close(fd_) != 0 && status == 0) status = errnoStatus(UNIX_FILE_CLOSE_ERR);
    fd_ = -1;
    // The name may not survive a power loss without this: no row may use it.
    if (status == 0) status = folderFlushes.flush(dirFd_);
    endCommit(status, name, finalRel);
    return status;
}

int VaultWriter::commitUnflushed(std::string& finalRel) {
    if (fd_ < 0) return SYS_BAD_FILE_DESCRIPTOR;
    std::string name;
    int status = takeName(name);
    if (::close(fd_) != 0 && status == 0) status = errnoStatus(UNIX_FILE_CLOSE_ERR);
    fd_ = -1;
    endCommit(status, name, finalRel);
    return status;
}

// Gives the file its name or, when that name is taken, the first free
// "name.N"; on failure name stays the temporary one.
int VaultWriter::takeName(std::string& name) {
    name = leaf_;
    for (int n = 1;; n++) {
        if (::renameat2(dirFd_, tmpName_.c_str(), dirFd_, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EEXIST) {
            name = tmpName_;
            return errnoStatus(UNIX_FILE_RENAME_ERR);
        }
        name = leaf_ + "." + std::to_string(n);
    }
}

void VaultWriter::endCommit(int status, const std::string& name, std::string& finalRel) {
    if (status != 0)
        ::unlinkat(dirFd_, name.c_str(), 0);
    else
        finalRel = dirRel_ + name;
    ::close(dirFd_);
    dirFd_ = -1;
}

void VaultWriter::abort() {
    md5_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlinkat(dirFd_, tmpName_.c_str(), 0);
    }
    if (dirFd_ >= 0) {
        ::close(dirFd_);
        dirFd_ = -1;
    }
}

int syncVault(const Vault& vault) {
    const int fd = ::open(vault.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoStatus(UNIX_FILE_OPEN_ERR);
    const int status = ::syncfs(fd) == 0 ? 0 : errnoStatus(UNIX_FILE_FSYNC_ERR);
    ::close(fd);
    return status;
}

int removeAbandonedWrites(const Vault& vault) {
    namespace fs = std::filesystem;
    std::error_code ec;
    int removed = 0;
    // Directory links are not followed: the walk stays inside the vault.
    for (fs::recursive_directory_iterator it(vault.root(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && isPartialName(it->path().filename().string()) &&
            fs::remove(it->path(), ec))
            removed++;
    }
    return removed;
}
