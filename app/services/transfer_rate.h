#pragma once

#include <chrono>
#include <string>

// The speed of a transfer and the time it still needs, from samples of the
// bytes it has moved so far.
class TransferRate {
public:
    using Clock = std::chrono::steady_clock;

    // A new transfer starts with nothing moved.
    void restart(Clock::time_point now);
    // moved bytes of the transfer are done at now; fewer than before means a
    // new transfer.
    void sample(long long moved, Clock::time_point now);
    // Bytes per second since the start; 0 until enough time has passed to
    // say.
    double bytesPerSecond() const;

private:
    Clock::time_point start_{};
    Clock::time_point last_{};
    long long moved_ = 0;
    bool started_ = false;
};

// "12.5 MB/s" (below a megabyte "640 KB/s").
std::string speedText(double bytesPerSecond);
// "1:05" (past an hour "1:02:05") for the bytes still to move at that speed;
// empty while the speed is not known.
std::string timeLeftText(double bytesPerSecond, long long bytesLeft);

// "12.5 MB/s, 1:05 left" for the speed and the bytes still to move; empty
// while the speed is not known.
std::string rateText(double bytesPerSecond, long long bytesLeft);
