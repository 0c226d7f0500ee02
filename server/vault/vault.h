#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/file_md5.h"
#include "core/trailing_md5.h"

// A folder on the server's file system that holds replica files (a storage
// resource's vault, or the directory of a mounted collection). Every path is
// resolved below the root one component at a time with openat(O_NOFOLLOW), so
// neither "..", absolute elements nor symbolic links can lead outside it.
class Vault {
public:
    explicit Vault(std::string root);

    const std::string& root() const { return root_; }

    // Relative file path for a logical path: its components, checked.
    // Fails with USER_INPUT_PATH_ERR for "", ".", "..", control characters.
    static int relativePathFor(const std::string& logicalPath, std::string& rel);

    // The text stored in the catalogue for a relative path, and back. A stored
    // path that is not below this root is refused.
    std::string fullPath(const std::string& rel) const;
    int relativeOf(const std::string& full, std::string& rel) const;

    int openForRead(const std::string& rel, int& fd) const;
    int statPath(const std::string& rel, struct stat& st) const;
    int removeFile(const std::string& rel) const;

    struct Entry {
        std::string name;
        bool isDir;
        int64_t size;
        int64_t mtime;
        int mode;
    };
    // Regular files and directories directly inside rel ("" is the root),
    // sorted by name; other kinds (links, devices) are left out.
    int listDir(const std::string& rel, std::vector<Entry>& out) const;

    // Opens the directory holding rel, creating missing levels when asked;
    // leaf receives the last component.
    int openParent(const std::string& rel, bool create, int& dirFd, std::string& leaf) const;

private:
    int openDir(const std::vector<std::string>& parts, size_t count, bool create, int& dirFd) const;

    std::string root_;
};

// Folder of the vault for files whose derived path is blocked.
inline constexpr const char* DISPLACED_DIR = ".displaced";

// One write into a vault: the bytes go to a temporary file beside the target,
// which gets its name only in commit(), where the file and then its folder
// are flushed; an existing file of that name is never replaced. A writer
// that is destroyed or aborted without commit leaves no trace.

class VaultWriter {
public:
    VaultWriter() = default;
    VaultWriter(const VaultWriter&) = delete;
    VaultWriter& operator=(const VaultWriter&) = delete;
    ~VaultWriter();

    // When written bytes go to the disk: at once, so that the fsync of
    // commit() has little left to wait for; or with the flush of the whole
    // vault (syncVault) that makes many small files durable together, in
    // fewer and larger writes.
    enum class Writeback { AtOnce, AtSync };

    // Starts a file for rel; when the folders of rel cannot be used, the file
    // goes below DISPLACED_DIR instead (still inside the vault). With
    // runningChecksum the MD5 is computed on a second thread while the bytes
    // come in.
    int begin(const Vault& vault, const std::string& rel, bool runningChecksum = true,
              Writeback writeback = Writeback::AtOnce);
    int write(const void* data, size_t len);
    int writeAt(const void* data, size_t len, int64_t offset);
    // Renames the file to the target name or, when that name is taken, to the
    // first free "name.N"; finalRel receives the name used.
    int commit(std::string& finalRel);
    // As commit, without flushing the file or its folder: no catalogue row
    // may name the file before the caller has made it durable (syncVault).
    int commitUnflushed(std::string& finalRel);
    void abort();

    bool active() const { return fd_ >= 0; }
    int64_t bytesWritten() const { return written_; }
    int64_t size() const { return size_; }
    // MD5 of the bytes written so far (read back when they came out of order
    // or no running checksum was asked for).
    int checksum(std::string& hex);

private:
    int takeName(std::string& name);
    void endCommit(int status, const std::string& name, std::string& finalRel);
    // Keeps the running MD5 up with a write of len bytes at offset.
    void trackChecksum(int64_t offset, size_t len);

    int dirFd_ = -1;
    int fd_ = -1;
    std::string tmpName_;
    std::string leaf_;
    std::string dirRel_;
    int64_t written_ = 0;
    int64_t size_ = 0;
    int64_t offset_ = 0;
    bool inOrder_ = true;  // a running MD5 is kept while this holds
    Writeback writeback_ = Writeback::AtOnce;
    std::unique_ptr<TrailingMd5> md5_;
};

// Flushes everything written to the file system of the vault, data and
// names alike: one flush for many files committed unflushed.
int syncVault(const Vault& vault);

// Removes the temporary files that writes left behind when the server
// stopped abruptly (only files named as VaultWriter names them); returns
// how many went.
int removeAbandonedWrites(const Vault& vault);
