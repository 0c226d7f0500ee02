#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

// The logged-in sessions of each account ("name#zone"), so that one user
// cannot take every place of the server. Shared by every session.
class UserSessions {
public:
    explicit UserSessions(std::size_t perUser) : perUser_(perUser) {}
    UserSessions(const UserSessions&) = delete;
    UserSessions& operator=(const UserSessions&) = delete;

    std::size_t perUser() const { return perUser_; }
    // Counts one more session of account; false (nothing counted) when the
    // account already holds perUser (0: no cap).
    bool enter(const std::string& account);
    void leave(const std::string& account);

private:
    const std::size_t perUser_;
    std::mutex mutex_;
    std::map<std::string, std::size_t> counts_;
};
