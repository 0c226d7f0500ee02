#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

// The hosts of the zone whose servers did not answer lately. While a host is
// remembered, an operation on its resources asks it only with a short probe
// instead of waiting out every connect attempt again; the first link that
// works forgets it.
class DownHosts {
public:
    using Clock = std::chrono::steady_clock;

    void remember(const std::string& host, Clock::time_point until);
    void forget(const std::string& host);
    bool remembered(const std::string& host, Clock::time_point now);

private:
    std::mutex lock_;
    std::map<std::string, Clock::time_point> until_;
};

// Those of this server process.
DownHosts& downHostsOfThisServer();
