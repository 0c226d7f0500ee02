/*
 * Keeps a deadline per host in a map under one mutex; a later remember replaces the earlier
 * deadline, and an expired entry is erased only when that host is next looked up.
 */
#include "server/base/down_hosts.h"

void DownHosts::remember(const std::string& host, Clock::time_point until) {
    std::lock_guard<std::mutex> hold(lock_);
    until_[host] = until;
}

void DownHosts::forget(const std::string& host) {
    std::lock_guard<std::mutex> hold(lock_);
    until_.erase(host);
}

bool DownHosts::remembered(const std::string& host, Clock::time_point now) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = until_.find(host);
    if (it == until_.end()) return false;
    if (it->second > now) return true;
    until_.erase(it);
    return false;
}

DownHosts& downHostsOfThisServer() {
    static DownHosts hosts;
    return hosts;
}
