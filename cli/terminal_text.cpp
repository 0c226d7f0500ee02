#include "terminal_text.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <streambuf>

namespace {

constexpr unsigned char C1_LEAD = 0xc2;  // U+0080..U+009F are 0xc2 0x80..0x9f

bool isC1Tail(unsigned char c) { return c >= 0x80 && c <= 0x9f; }

void appendEscapedByte(std::string& out, unsigned char c) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
}

// Appends text[0..n) escaped; returns how many bytes were taken: all but a
// C1 lead byte at the end when more text may follow it.
size_t appendEscaped(std::string& out, const char* text, size_t n, bool keepLines, bool more) {
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == C1_LEAD && i + 1 == n && more) return i;
        if (c == C1_LEAD && i + 1 < n && isC1Tail(static_cast<unsigned char>(text[i + 1]))) {
            appendEscapedByte(out, c);
            appendEscapedByte(out, static_cast<unsigned char>(text[++i]));
        } else if ((c < 0x20 || c == 0x7f) && !(keepLines && (c == '\n' || c == '\t'))) {
            appendEscapedByte(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return n;
}

// A stream buffer in front of a terminal's that escapes what passes.
class EscapingBuffer : public std::streambuf {
public:
    explicit EscapingBuffer(std::streambuf* terminal) : terminal_(terminal) { setp(buffer_.data(), end()); }

protected:
    int_type overflow(int_type ch) override {
        if (!drain(true)) return traits_type::eof();
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
        return ch;
    }
    int sync() override { return drain(false) && terminal_->pubsync() == 0 ? 0 : -1; }

private:
    char* end() { return buffer_.data() + buffer_.size(); }

    // Writes the buffered text escaped; with more, a C1 lead byte at its end
    // waits for the byte after it.
    bool drain(bool more) {
        const size_t held = static_cast<size_t>(pptr() - pbase());
        std::string escaped;
        const size_t taken = appendEscaped(escaped, pbase(), held, true, more);
        const auto size = static_cast<std::streamsize>(escaped.size());
        const bool written = terminal_->sputn(escaped.data(), size) == size;
        const size_t left = held - taken;
        for (size_t i = 0; i < left; ++i) buffer_[i] = pbase()[taken + i];
        setp(buffer_.data(), end());
        pbump(static_cast<int>(left));
        return written;
    }

    std::streambuf* terminal_;
    std::array<char, 4096> buffer_{};
};

// The buffer lives as long as the stream, which is flushed after every
// static object is gone, so it is never freed.
void escapeOnTerminal(std::ostream& stream, int fd) {
    if (isatty(fd) == 1) stream.rdbuf(new EscapingBuffer(stream.rdbuf()));
}

}  // namespace

std::string escapedControls(std::string_view text, bool keepLines) {
    std::string out;
    appendEscaped(out, text.data(), text.size(), keepLines, false);
    return out;
}

void escapeControlsOnTerminals() {
    escapeOnTerminal(std::cout, STDOUT_FILENO);
    escapeOnTerminal(std::cerr, STDERR_FILENO);
}
