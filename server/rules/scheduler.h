#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class Catalogue;
struct ServerConfig;

// Runs delayed rules when they are due, on one background thread, for as
// long as the object lives. A rule that ran is removed from the queue
// (rules are one-shot); its output goes to the server log.
class RuleScheduler {
public:
    RuleScheduler(const ServerConfig& config, Catalogue& catalogue);
    ~RuleScheduler();
    RuleScheduler(const RuleScheduler&) = delete;
    RuleScheduler& operator=(const RuleScheduler&) = delete;

private:
    void loop();
    void runDue();

    const ServerConfig& config_;
    Catalogue& catalogue_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};
