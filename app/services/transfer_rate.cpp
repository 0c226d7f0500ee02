/*
 * Averages the speed of a transfer over its whole run and turns speeds and remaining bytes into
 * short texts. The samples keep a start time, a latest time and a byte count, and the speed is the
 * count divided by the span between the two times.
 */
#include "services/transfer_rate.h"

#include <cmath>
#include <cstdio>

namespace {

// Shorter than this, a speed says more about the first block than the link.
constexpr std::chrono::milliseconds kMeasureAfter{500};

std::string durationText(long long seconds) {
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

}  // namespace

void TransferRate::restart(Clock::time_point now) {
    start_ = last_ = now;
    moved_ = 0;
    started_ = true;
}

void TransferRate::sample(long long moved, Clock::time_point now) {
    // A first sample without a restart starts the clock itself, so its span is zero and the speed
    // still reads 0.
    if (!started_ || moved < moved_) restart(now);
    moved_ = moved;
    last_ = now;
}

double TransferRate::bytesPerSecond() const {
    const auto elapsed = last_ - start_;
    // The span ends at the last sample, not at the time of the call; the minimum also keeps the
    // division away from zero.
    if (!started_ || elapsed < kMeasureAfter) return 0;
    return static_cast<double>(moved_) / std::chrono::duration<double>(elapsed).count();
}

std::string speedText(double bytesPerSecond) {
    char text[32];
    const double mb = bytesPerSecond / 1048576.0;
    if (mb >= 1.0)
        std::snprintf(text, sizeof text, "%.1f MB/s", mb);
    else
        std::snprintf(text, sizeof text, "%.0f KB/s", bytesPerSecond / 1024.0);
    return text;
}

std::string timeLeftText(double bytesPerSecond, long long bytesLeft) {
    // Written as a negation so that NaN is turned away too.
    if (!(bytesPerSecond > 0)) return {};
    // Rounded up: 1000 bytes at 300 per second are 3.33 seconds and show as "0:04".
    const long long left = bytesLeft > 0 ? static_cast<long long>(std::ceil(bytesLeft / bytesPerSecond)) : 0;
    return durationText(left);
}

std::string rateText(double bytesPerSecond, long long bytesLeft) {
    if (!(bytesPerSecond > 0)) return {};
    return speedText(bytesPerSecond) + ", " + timeLeftText(bytesPerSecond, bytesLeft) + " left";
}
