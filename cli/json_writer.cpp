/*
 * Builds JSON by appending to one string and places the commas itself, so callers never count
 * items. A stack holds, for each open bracket, whether its next item is the first, and a flag
 * tells that a key was just written. Callers must pair the brackets and give a key before each
 * value in an object, as neither is checked.
 */
#include "json_writer.h"

#include <cstdio>

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

void JsonWriter::separate() {
    // A value right after its key takes no comma; the key already placed it.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (firstInLevel_.empty()) return;
    if (!firstInLevel_.back()) out_ += ",";
    firstInLevel_.back() = false;
}

void JsonWriter::open(char bracket) {
    separate();
    out_ += bracket;
    // Pushed after separate(), so the bracket counts as an item of the outer level.
    firstInLevel_.push_back(true);
}

void JsonWriter::close(char bracket) {
    out_ += bracket;
    if (!firstInLevel_.empty()) firstInLevel_.pop_back();
}

JsonWriter& JsonWriter::beginObject() {
    open('{');
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    open('[');
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(const std::string& name) {
    separate();
    out_ += jsonString(name) + ":";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(const std::string& text) {
    separate();
    out_ += jsonString(text);
    return *this;
}

JsonWriter& JsonWriter::value(long long number) {
    separate();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(const std::vector<std::string>& texts) {
    beginArray();
    for (const std::string& t : texts) value(t);
    return endArray();
}
