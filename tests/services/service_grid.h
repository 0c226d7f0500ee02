#pragma once

// Shared pieces of the service tests: a real server with two users, logged-in
// connections, local sample files, and helpers for the scripted peer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/login.h"
#include "core/record_free.h"
#include "support/fake_peer.h"
#include "support/server_fixture.h"

namespace svctest {

inline const std::string ALICE_PW = "alice-test-pw";
inline const std::string BOB_PW = "bob-test-pw";

// Connection logged in with a password; null (and a test failure) otherwise.
inline ClientConn* login(const TestGrid& grid, const std::string& user, const std::string& password) {
    RErrMsg err{};
    ClientConn* conn = openConnection(grid.host.c_str(), grid.port, user.c_str(), grid.zone.c_str(), 0, &err);
    EXPECT_NE(conn, nullptr) << err.msg;
    if (conn == nullptr) return nullptr;
    int status = loginWithPassword(conn, password.c_str());
    if (status < 0) {
        closeConnection(conn);
        return nullptr;
    }
    return conn;
}

struct ConnCloser {
    void operator()(ClientConn* conn) const { closeConnection(conn); }
};
using ConnPtr = std::unique_ptr<ClientConn, ConnCloser>;

// A grid with alice and bob and a second resource "demoResc2" in the group
// "demoGroup" (with demoResc), shared by the tests of one suite.
inline std::unique_ptr<TestGrid> startGrid() {
    auto grid = TestGrid::start({.users = {{"alice", ALICE_PW}, {"bob", BOB_PW}}});
    grid->addSecondResourceAndGroup();
    return grid;
}

// A suite whose tests share one grid (startGrid).
class GridSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { grid = startGrid().release(); }
    static void TearDownTestSuite() {
        delete grid;
        grid = nullptr;
    }
    // alice's collection named after the running test.
    static std::string testCollection() {
        return grid->home("alice") + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    inline static TestGrid* grid = nullptr;
};

// A grid suite whose every test has its own connection logged in as alice.
class AliceSuite : public GridSuite {
protected:
    void SetUp() override {
        conn = login(*grid, "alice", ALICE_PW);
        ASSERT_NE(conn, nullptr);
    }
    void TearDown() override { closeConnection(conn); }

    ClientConn* conn = nullptr;
};

// A fresh local folder removed at the end of the test.
class LocalDir {
public:
    LocalDir() {
        char tmpl[] = "/tmp/nimbo-svc-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~LocalDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name, size_t size, char fill = 'x') const {
        std::string full = path + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << std::string(size, fill);
        return full;
    }
    std::string path;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Connection to a scripted peer (not logged in).
inline ClientConn* connectToPeer(FakePeer& peer) {
    RErrMsg err{};
    ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "demoZone", 0, &err);
    EXPECT_NE(conn, nullptr) << err.msg;
    return conn;
}

inline int apiRequestCount(const FakePeer& peer) {
    int count = 0;
    for (const FakeReceived& r : peer.requests()) count += std::string(r.header.type) == "KOLT_API_REQ";
    return count;
}

inline std::map<std::string, std::string> keyWordsOf(const KeyValPair& list) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < list.ssLen; i++)
        if (list.keyWord[i] && list.keyWord[i][0]) out[list.keyWord[i]] = list.svalue[i] ? list.svalue[i] : "";
    return out;
}

// A reply page for the scripted peer: (column, values) blocks of equal
// length.
struct ReplyPage {
    GenQueryOut out{};
    std::vector<std::string> blocks;
    explicit ReplyPage(const std::vector<std::pair<int, std::vector<std::string>>>& columns, int continueInx = 0) {
        const int width = 64;
        out.attriCnt = static_cast<int>(columns.size());
        out.rowCnt = columns.empty() ? 0 : static_cast<int>(columns[0].second.size());
        out.continueInx = continueInx;
        blocks.resize(columns.size());
        for (size_t c = 0; c < columns.size(); ++c) {
            blocks[c].assign(static_cast<size_t>(width) * out.rowCnt, '\0');
            for (int r = 0; r < out.rowCnt; ++r)
                blocks[c].replace(static_cast<size_t>(r) * width, columns[c].second[r].size(), columns[c].second[r]);
            out.sqlResult[c].attriInx = columns[c].first;
            out.sqlResult[c].reslen = width;
            out.sqlResult[c].value = blocks[c].data();
        }
    }
    FakeReply reply() const { return FakeReply::status(0).record(&out, "GenQueryOut_PI", PROT_NATIVE); }
};

}  // namespace svctest
