// The servers of the test fixtures end with the test process however it
// ends, and the folders of a process that was killed do not pile up.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "support/postgres_cluster.h"
#include "support/server_fixture.h"

namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

TestGridOptions on(CatalogueEngine engine) {
    TestGridOptions options;
    options.catalogue = engine;
    return options;
}

// A test process in a fork: starts a grid, tells its server's pid and ROOT
// on report, and waits to be killed.
[[noreturn]] void holdGrid(CatalogueEngine engine, int report) {
    try {
        auto grid = TestGrid::start(on(engine));
        const std::string line = std::to_string(grid->pid()) + " " + grid->root + "\n";
        if (::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(1);
        for (;;) ::pause();
    } catch (...) {
        ::_exit(2);
    }
}

// The line of the holder, or empty after the deadline.
std::string readLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 1000) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    return line;
}

// Waits for pid, a child of this process, to end; false after the deadline.
bool endsInTime(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class FixtureLifetime : public ::testing::TestWithParam<CatalogueEngine> {};

}  // namespace

void PrintTo(CatalogueEngine engine, std::ostream* out) {
    *out << (engine == CatalogueEngine::Sqlite ? "SQLite" : "PostgreSQL");
}

namespace {

TEST_P(FixtureLifetime, TheServerOfAKilledTestProcessEndsAndItsFolderGoes) {
    if (GetParam() == CatalogueEngine::Postgres) clusterForTests();  // the holder shares this process's cluster
    // Orphans come to this process, which can then wait for them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(report[0]);
        holdGrid(GetParam(), report[1]);
    }
    ::close(report[1]);
    std::istringstream line(readLine(report[0]));
    ::close(report[0]);
    pid_t server = -1;
    std::string root;
    line >> server >> root;
    ASSERT_GT(server, 0) << "the holder did not start its grid";

    stopProcess(holder, SIGKILL);
    const bool ended = endsInTime(server);
    if (!ended) stopProcess(server, SIGKILL);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(ended) << "the server of a killed test process still runs";

    // This grid, or one of another test process, removes the holder's folder.
    const std::string folder = std::filesystem::path(root).parent_path().string();
    auto next = TestGrid::start(on(CatalogueEngine::Sqlite));
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder << " is left behind";
}

INSTANTIATE_TEST_SUITE_P(BothCatalogues, FixtureLifetime,
                         ::testing::Values(CatalogueEngine::Sqlite, CatalogueEngine::Postgres), [](const auto& info) {
                             return info.param == CatalogueEngine::Sqlite ? std::string("Sqlite")
                                                                          : std::string("Postgres");
                         });

}  // namespace
