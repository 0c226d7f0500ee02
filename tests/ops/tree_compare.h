#pragma once

// Helpers of the utility tests: building local trees, and comparing a local
// folder with a collection on a real server (names, sizes, MD5 of every
// file; empty folders and collections included).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/conn.h"
#include "core/env.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/login.h"
#include "ops/coll_reader.h"
#include "ops/paths.h"
#include "ops/transfer.h"
#include "support/server_fixture.h"

namespace treecmp {

// One file (or folder, with size -1 and no digest) of a tree, by its path
// relative to the tree's top.
struct Entry {
    long long size = -1;
    std::string md5;
    bool operator==(const Entry& other) const { return size == other.size && md5 == other.md5; }
};
inline std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return e.size < 0 ? out << "(folder)" : out << "(" << e.size << " bytes, " << e.md5 << ")";
}
using Tree = std::map<std::string, Entry>;

inline std::string fileMd5(const std::string& path) {
    char sum[33] = "";
    EXPECT_EQ(chksumLocFile(path.c_str(), sum), 0) << path;
    return sum;
}

// The tree below a local folder. Symbolic links are listed as the tests
// expect an upload to see them: links to files as files, links to folders
// not at all.
inline Tree localTree(const std::string& top) {
    namespace fs = std::filesystem;
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), top).string();
        if (it->is_symlink() && fs::is_directory(it->path())) continue;
        if (it->is_directory()) {
            tree[rel] = Entry{};
        } else if (it->is_regular_file()) {
            tree[rel] = Entry{static_cast<long long>(fs::file_size(it->path())), fileMd5(it->path().string())};
        }
    }
    return tree;
}

inline void addServerColl(ClientConn* conn, const std::string& top, const std::string& coll, Tree& tree,
                          const std::string& scratch) {
    CollHandle handle{};
    ASSERT_EQ(rclOpenCollection(conn, coll.c_str(), 0, &handle), 0) << coll;
    CollEnt entry;
    std::vector<std::string> children;
    int status;
    while ((status = rclReadCollection(conn, &handle, &entry)) >= 0) {
        if (entry.objType == COLL_OBJ_T) {
            children.emplace_back(entry.collName);
            continue;
        }
        const std::string objPath = std::string(entry.collName) + "/" + entry.dataName;
        DataObjInp inp{};
        snprintf(inp.objPath, sizeof(inp.objPath), "%s", objPath.c_str());
        std::remove(scratch.c_str());
        EXPECT_GE(rcDataObjGet(conn, &inp, scratch.c_str()), 0) << objPath;
        clearKeyVal(&inp.condInput);
        Entry e{entry.dataSize, fileMd5(scratch)};
        EXPECT_EQ(std::filesystem::file_size(scratch), static_cast<uintmax_t>(entry.dataSize)) << objPath;
        tree[objPath.substr(top.size() + 1)] = e;
    }
    EXPECT_EQ(status, CAT_NO_ROWS_FOUND) << coll;
    releaseCollHandle(&handle);
    for (const std::string& child : children) {
        tree[child.substr(top.size() + 1)] = Entry{};
        addServerColl(conn, top, child, tree, scratch);
    }
}

// The tree below a collection: every data object is downloaded once to a
// scratch file to take its digest.
inline Tree serverTree(ClientConn* conn, const std::string& coll) {
    Tree tree;
    char scratchTemplate[] = "/tmp/treecmp-XXXXXX";
    int fd = mkstemp(scratchTemplate);
    EXPECT_GE(fd, 0);
    close(fd);
    const std::string scratch = scratchTemplate;
    addServerColl(conn, coll, coll, tree, scratch);
    std::remove(scratch.c_str());
    return tree;
}

// Nothing missing, nothing extra, every file the same.
inline void expectSameTree(ClientConn* conn, const std::string& localDir, const std::string& coll) {
    EXPECT_EQ(localTree(localDir), serverTree(conn, coll)) << localDir << " vs " << coll;
}

// ---- fixtures ------------------------------------------------------------

inline void writeFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// Distinct content of a given size, so that a swapped file shows.
inline std::string content(const std::string& seed, size_t size) {
    std::string data;
    data.reserve(size);
    while (data.size() < size) data += seed + ":" + std::to_string(data.size()) + "\n";
    data.resize(size);
    return data;
}

// A temporary local folder, removed with everything below it.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/nimbo-ops-XXXXXX";
        path_ = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// A logged-in connection to the grid; closed with the object.
struct Session {
    ClientConn* conn = nullptr;
    Session(const TestGrid& grid, const std::string& user, const std::string& password) {
        RErrMsg err{};
        conn = openConnection(grid.host.c_str(), grid.port, user.c_str(), grid.zone.c_str(), 0, &err);
        EXPECT_NE(conn, nullptr) << err.msg;
        if (conn) EXPECT_EQ(loginWithPassword(conn, password.c_str()), 0);
    }
    ~Session() { closeConnection(conn); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

}  // namespace treecmp
