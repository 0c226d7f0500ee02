#include "progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/log.h"
#include "services/transfer.h"

namespace {

constexpr int BAR_WIDTH = 30;
constexpr double STEP_FRACTION = 0.05;
constexpr size_t MAX_TEXT_CHARS = 60;

TerminalProgress* activeDisplay = nullptr;

}  // namespace

TerminalProgress::~TerminalProgress() { EndLine(); }

void TerminalProgress::EndLine() {
    if (!drawn_) return;
    std::fputc('\n', stderr);
    drawn_ = false;
}

void endProgressLine() {
    if (activeDisplay != nullptr) activeDisplay->EndLine();
}

void TerminalProgress::ShowStatus(const std::string& text) {
    text_ = text;
    draw();
}

// The bar has no end to step towards, so it wraps round.
void TerminalProgress::StepProgress() {
    fraction_ += STEP_FRACTION;
    if (fraction_ > 1.0) fraction_ = STEP_FRACTION;
    draw();
}

void TerminalProgress::SetProgressFraction(double fraction) {
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    draw();
}

void TerminalProgress::CompleteProgress() {
    fraction_ = 1.0;
    draw();
}

void TerminalProgress::draw() {
    const int filled = static_cast<int>(fraction_ * BAR_WIDTH + 0.5);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(BAR_WIDTH, ' ');
    std::string text = text_.size() > MAX_TEXT_CHARS ? "..." + text_.substr(text_.size() - MAX_TEXT_CHARS) : text_;
    std::fprintf(stderr, "\r[%s] %-*s", bar.c_str(), static_cast<int>(MAX_TEXT_CHARS + 3), text.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

TransferProgress::TransferProgress() {
    if (!isatty(STDERR_FILENO)) return;
    display_ = std::make_unique<TerminalProgress>();
    nimboWinSetStatusDisplay(display_.get());
    activeDisplay = display_.get();
    setLogLineHook(endProgressLine);
    hook_ = std::make_unique<ScopedProgressHook>();
}

TransferProgress::~TransferProgress() {
    if (display_ == nullptr) return;
    hook_.reset();
    setLogLineHook(nullptr);
    activeDisplay = nullptr;
    nimboWinSetStatusDisplay(nullptr);
}
