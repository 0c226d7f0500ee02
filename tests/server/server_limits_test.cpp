// The limits that keep one client or one shortage from taking a real
// nimbo-server away from everyone: threads, portal transfers, sessions and
// the memory of requests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "grid_client.h"

namespace fs = std::filesystem;

namespace {

// Appends settings to the server's nimbo-server.conf and restarts it.
void restartWith(TestGrid& grid, const std::string& lines) {
    grid.stop();
    std::ofstream(grid.root + "/nimbo-server.conf", std::ios::app) << lines;
    grid.restart();
}

long statusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

int rawSocket(const TestGrid& grid) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(grid.port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the server closes fd within the wait.
bool closedByServer(int fd, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// A task limit on a process, as a host's limit would set one: a pids
// control group of its own that holds the process's present threads and
// room for `room` more. ok() is false where no control group can be made.
class TaskLimit {
public:
    TaskLimit(pid_t pid, long room) : pid_(pid), dir_(kPids + "/nimbo-test-" + std::to_string(pid)) {
        std::error_code ec;
        if (!fs::create_directory(dir_, ec)) return;
        const long threads = statusField(pid, "Threads");
        ok_ = write(dir_ + "/pids.max", std::to_string(threads + room)) &&
              write(dir_ + "/cgroup.procs", std::to_string(pid));
    }
    ~TaskLimit() {
        write(kPids + "/cgroup.procs", std::to_string(pid_));
        std::error_code ec;
        fs::remove(dir_, ec);
    }
    bool ok() const { return ok_; }

private:
    static bool write(const std::string& path, const std::string& text) {
        std::ofstream out(path);
        out << text << std::flush;
        return static_cast<bool>(out);
    }
    static inline const std::string kPids = "/sys/fs/cgroup/pids";
    pid_t pid_;
    std::string dir_;
    bool ok_ = false;
};

TEST(ServerLimits, AConnectionWithoutAThreadIsRefusedAndTheServerServesOn) {
    auto grid = TestGrid::start({.users = {{"alice", "alice-pw"}}});
    std::vector<int> socks;
    {
        TaskLimit limit(grid->pid(), 2);
        if (!limit.ok()) GTEST_SKIP() << "no pids control group can be made here";
        for (int i = 0; i < 6; ++i) socks.push_back(rawSocket(*grid));
        // Those past the limit are closed at once; the first two are served.
        int refused = 0;
        for (int fd : socks) refused += closedByServer(fd, 2000) ? 1 : 0;
        EXPECT_EQ(refused, 4);
        EXPECT_FALSE(grid->exited()) << "the server died";
    }
    for (int fd : socks) ::close(fd);
    int status = -1;
    Conn alice = connectAs(*grid, "alice", "alice-pw", &status);
    EXPECT_EQ(status, 0);
}

// Opens a put of a large object that the client would then move.
PortalOprOut openLargePut(ClientConn* conn, const std::string& path) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    inp.dataSize = 40LL * 1024 * 1024;
    PortalOprOut* out = nullptr;
    const int status = _rcDataObjPut(conn, &inp, nullptr, &out);
    PortalOprOut copy{};
    if (out != nullptr) copy = *out;
    std::free(out);
    EXPECT_GE(status, 0) << path;
    return copy;
}

TEST(ServerLimits, PortalTransfersOfOneConnectionAreCapped) {
    auto grid = TestGrid::start({.users = {{"alice", "alice-pw"}}});
    restartWith(*grid, "portal=1\nportalTransfersPerSession=2\n");
    Conn alice = connectAs(*grid, "alice", "alice-pw");
    ASSERT_TRUE(alice);
    std::vector<int> streams;
    for (int i = 0; i < 4; ++i) streams.push_back(openLargePut(alice.get(), grid->home("alice") + "/big" + std::to_string(i)).numThreads);
    // Past the cap the objects move in blocks over the connection itself.
    EXPECT_EQ(streams, (std::vector<int>{1, 1, 0, 0}));
}

}  // namespace
