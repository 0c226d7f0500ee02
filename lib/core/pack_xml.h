#pragma once

// The XML text of packed records: escaping of string values and reading of
// elements from bounded input.

#include <cstddef>
#include <string>
#include <string_view>

// Length of the text once & < > " and the backtick are replaced by entities.
size_t xmlEscapedLength(std::string_view text);
// Writes the escaped text (xmlEscapedLength bytes) to out.
void xmlEscape(std::string_view text, char* out);
// Turns the five entities back; the first "&" that begins none of them ends
// the decoding and the rest is kept as it is.
void xmlUnescape(std::string_view value, std::string* plain);

// Reads elements from [data, data + len) without ever looking beyond it.
class XmlReader {
public:
    XmlReader(const char* data, size_t len) : text_(data, len) {}

    size_t remaining() const { return text_.size() - pos_; }
    size_t position() const { return pos_; }

    // True when the next "<" begins the start tag <name>.
    bool atStartTag(std::string_view name) const;
    // Consumes the start tag <name> (and the text before it); else logs at
    // DEBUG1 and returns -15000.
    int startTag(std::string_view name);
    // Consumes one newline if it is next.
    void skipNewline();
    // After a start tag: the text up to the first </name>; consumes the end
    // tag and one newline. -15000 when there is no end tag.
    int valueUntilEndTag(std::string_view name, std::string_view* value);
    // Start tag, value and end tag of one element.
    int element(std::string_view name, std::string_view* value);
    // The next "<" must begin </name>; consumes it and one newline.
    int endTag(std::string_view name);

private:
    bool tagAt(size_t at, std::string_view prefix, std::string_view name) const;
    // Position of the next "<" from the cursor on (npos when none).
    size_t nextOpening() const;

    std::string_view text_;
    size_t pos_ = 0;
};
