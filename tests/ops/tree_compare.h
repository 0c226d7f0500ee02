#pragma once

// Helpers of the utility tests: building local trees, comparing a local
// folder with a collection on a real server (names, sizes, MD5 of every
// file; empty folders and collections included), sessions and path records,
// and reply pages for the scripted fake peer.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "core/record_free.h"
#include "ops/coll_reader.h"
#include "ops/paths.h"
#include "ops/transfer.h"
#include "support/fake_peer.h"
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
        const std::string rel = it->path().lexically_relative(top).string();
        const bool link = fs::is_symlink(it->symlink_status());
        if (link && fs::is_directory(it->path())) continue;
        if (!link && fs::is_directory(it->path())) {
            tree[rel] = Entry{};
        } else if (fs::is_regular_file(it->path())) {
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

inline constexpr const char* GRID_RESOURCE = "demoResc";

// A logged-in connection to the grid with the client environment the
// windows would build for it; closed with the object.
struct Session {
    ClientConn* conn = nullptr;
    koltEnv env{};
    std::string home;

    Session(const TestGrid& grid, const std::string& user, const std::string& password) : home(grid.home(user)) {
        RErrMsg err{};
        conn = openConnection(grid.host.c_str(), grid.port, user.c_str(), grid.zone.c_str(), 0, &err);
        EXPECT_NE(conn, nullptr) << err.msg;
        if (conn) {
            EXPECT_EQ(loginWithPassword(conn, password.c_str()), 0);
        }
        snprintf(env.nimboUserName, NAME_LEN, "%s", user.c_str());
        snprintf(env.nimboZone, NAME_LEN, "%s", grid.zone.c_str());
        snprintf(env.nimboHost, NAME_LEN, "%s", grid.host.c_str());
        env.nimboPort = grid.port;
        snprintf(env.nimboHome, MAX_NAME_LEN, "%s", home.c_str());
        snprintf(env.nimboCwd, MAX_NAME_LEN, "%s", home.c_str());
        snprintf(env.nimboDefResource, NAME_LEN, "%s", GRID_RESOURCE);
    }
    ~Session() { closeConnection(conn); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// The paths of one utility call; every koltPath starts with the given path
// as both its input and its resolved path.
struct Paths {
    koltPathInp inp{};
    koltPath dest{};

    Paths& src(const std::string& path, int type = UNKNOWN_OBJ_T, int state = UNKNOWN_ST, long long size = 0) {
        EXPECT_EQ(addSrcInPath(&inp, path.c_str()), 0);
        koltPath& s = inp.srcPath[inp.numSrc - 1];
        snprintf(s.outPath, MAX_NAME_LEN, "%s", path.c_str());
        s.objType = type;
        s.objState = state;
        s.size = size;
        return *this;
    }
    Paths& to(const std::string& path, int type = UNKNOWN_OBJ_T, int state = UNKNOWN_ST,
              const std::string& inPath = "") {
        snprintf(dest.inPath, MAX_NAME_LEN, "%s", inPath.empty() ? path.c_str() : inPath.c_str());
        snprintf(dest.outPath, MAX_NAME_LEN, "%s", path.c_str());
        dest.objType = type;
        dest.objState = state;
        inp.destPath = &dest;
        return *this;
    }
    koltPathInp* ptr() { return &inp; }
    ~Paths() {
        inp.destPath = nullptr;
        clearKoltPathInp(&inp);
        clearKoltPath(&dest);
    }
};

// Number of lines of a captured log that hold every given text.
inline int countLines(const std::string& log, std::initializer_list<std::string> texts) {
    int count = 0;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        bool all = true;
        for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
        if (all) count++;
        start = end + 1;
    }
    return count;
}

// ---- scripted replies -------------------------------------------------------

// A reply page of a general query: (column number, one value per row).
struct QueryPage {
    GenQueryOut out{};
    std::vector<std::string> blocks;

    explicit QueryPage(const std::vector<std::pair<int, std::vector<std::string>>>& columns, int continueInx = 0) {
        blocks.reserve(columns.size());
        out.attriCnt = static_cast<int>(columns.size());
        out.continueInx = continueInx;
        for (size_t c = 0; c < columns.size(); c++) {
            const auto& [column, values] = columns[c];
            out.rowCnt = static_cast<int>(values.size());
            size_t reslen = 1;
            for (const std::string& v : values) reslen = std::max(reslen, v.size() + 1);
            std::string block(values.size() * reslen, '\0');
            for (size_t r = 0; r < values.size(); r++) block.replace(r * reslen, values[r].size(), values[r]);
            blocks.push_back(std::move(block));
            out.sqlResult[c].attriInx = column;
            out.sqlResult[c].reslen = static_cast<int>(reslen);
            out.sqlResult[c].value = blocks.back().data();
        }
    }
    FakeReply reply() const { return FakeReply::status(0).record(&out, "GenQueryOut_PI", PROT_NATIVE); }
};

// The objStat reply that says "this is a collection".
inline FakeReply collectionStatReply() {
    KoltObjStat stat{};
    stat.objType = COLL_OBJ_T;
    return FakeReply::status(0).record(&stat, "KoltObjStat_PI", PROT_NATIVE);
}

// Keywords of a received request's keyword list.
inline std::map<std::string, std::string> keyWordsOf(const KeyValPair& list) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < list.ssLen; i++)
        if (list.keyWord[i] && list.keyWord[i][0]) out[list.keyWord[i]] = list.svalue[i] ? list.svalue[i] : "";
    return out;
}

// API requests the peer received (the disconnect message is not one).
inline int apiRequestCount(const FakePeer& peer) {
    int count = 0;
    for (const FakeReceived& r : peer.requests()) count += std::string(r.header.type) == "KOLT_API_REQ";
    return count;
}

// A connection to a fake peer that answers the startup (no login).
inline ClientConn* connectToPeer(FakePeer& peer, const char* user = "alice", const char* zone = "demoZone") {
    RErrMsg err{};
    ClientConn* conn = openConnection("127.0.0.1", peer.port(), user, zone, 0, &err);
    EXPECT_NE(conn, nullptr) << err.msg;
    return conn;
}

}  // namespace treecmp
