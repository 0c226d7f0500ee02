/*
 * Counts open sessions per account under one mutex; each successful enter needs one leave, and an
 * account drops out of the map when its count returns to zero.
 */
#include "server/access/user_sessions.h"

bool UserSessions::enter(const std::string& account) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = counts_.find(account);
    if (it == counts_.end()) it = counts_.emplace(account, 0).first;
    if (perUser_ > 0 && it->second >= perUser_) return false;
    ++it->second;
    return true;
}

void UserSessions::leave(const std::string& account) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = counts_.find(account);
    if (it == counts_.end()) return;
    if (--it->second == 0) counts_.erase(it);
}
