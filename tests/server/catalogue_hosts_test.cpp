// A zone on two hosts whose servers reach their PostgreSQL catalogue over
// TCP: when one host goes silent in the middle of its writes, and so does
// its catalogue link, the other host's writes onto its own resource go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grid_client.h"
#include "support/host_grid.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "alice-pw";

Conn login(const HostGrid& grid, int i) {
    RErrMsg err{};
    const GridHost& host = grid.host(i);
    Conn conn(openConnection(host.address.c_str(), host.port, "alice", grid.zone.c_str(), 0, &err));
    if (conn && loginWithPassword(conn.get(), kPassword) < 0) conn.reset();
    return conn;
}

int putOnto(ClientConn* conn, const std::string& path, const std::string& resource) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    inp.createMode = 0640;
    addKeyVal(&inp.condInput, DEST_RESC_NAME_KW, resource.c_str());
    return putIncluded(conn, inp, "written on " + resource);
}

// Writers of one host, each putting objects of its own onto the host's
// resource until told to stop; the time of each acknowledged put is kept.
class HostWriters {
public:
    HostWriters(const HostGrid& grid, int host, int writers) {
        for (int w = 0; w < writers; ++w) {
            Conn conn = login(grid, host);
            if (!conn) {
                ++failures;
                continue;
            }
            threads_.emplace_back([this, &grid, host, w, c = std::move(conn)] {
                const std::string prefix = grid.home("alice") + "/h" + std::to_string(host) + "-w" + std::to_string(w);
                for (int n = 0; !stop_; ++n) {
                    if (putOnto(c.get(), prefix + "-" + std::to_string(n), grid.host(host).resource) == 0) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        acknowledged_.push_back(Clock::now());
                    } else {
                        ++failures;
                    }
                }
            });
        }
    }
    ~HostWriters() { join(); }
    void join() {
        stop_ = true;
        for (auto& t : threads_) t.join();
        threads_.clear();
    }
    // The longest time between from and to without an acknowledged put.
    Clock::duration longestPause(Clock::time_point from, Clock::time_point to) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Clock::time_point> times = acknowledged_;
        std::sort(times.begin(), times.end());
        Clock::duration longest{};
        Clock::time_point last = from;
        for (Clock::time_point t : times) {
            if (t < from || t > to) continue;
            longest = std::max(longest, t - last);
            last = t;
        }
        return std::max(longest, to - last);
    }
    std::atomic<int> failures{0};

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Clock::time_point> acknowledged_;
    std::vector<std::thread> threads_;
};

TEST(CatalogueOverHosts, ASilentHostDoesNotHoldUpTheOtherHostsWrites) {
    std::string why;
    auto grid = HostGrid::make({.hosts = 2, .users = {{"alice", kPassword}}, .catalogueOverTcp = true}, &why);
    if (!grid) GTEST_SKIP() << why;
    HostWriters others(*grid, 0, 2);
    {
        // Many writers keep the cut host inside a write transaction most of the time.
        HostWriters silent(*grid, 1, 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        grid->network().setConnected(1, false);
        const auto cut = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(8));
        const auto pause = others.longestPause(cut, Clock::now());
        grid->network().setConnected(1, true);
        others.join();
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count(), 5000)
            << "the other host's puts went on";
    }
    EXPECT_EQ(others.failures.load(), 0);
}

}  // namespace
