#pragma once

#include <ostream>
#include <string>
#include <vector>

// Builds one JSON document for the --json output of the commands. Texts are
// escaped so that any name (spaces, quotes, newlines, control characters)
// reads back exactly; bytes outside ASCII pass through as they are.
class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The name of the next member of the object being written.
    JsonWriter& key(const std::string& name);
    JsonWriter& value(const std::string& text);
    JsonWriter& value(const char* text) { return value(std::string(text)); }
    JsonWriter& value(long long number);
    JsonWriter& value(int number) { return value(static_cast<long long>(number)); }
    // key(name) then value(v).
    template <class T>
    JsonWriter& member(const std::string& name, const T& v) {
        return key(name).value(v);
    }
    // An array of texts.
    JsonWriter& value(const std::vector<std::string>& texts);

    // The document, with a final line feed.
    std::string text() const { return out_ + "\n"; }
    // Moves what is written so far to out, so that a long document never
    // waits whole in memory; text() then holds only what follows.
    void moveTo(std::ostream& out) {
        out << out_;
        out_.clear();
    }

private:
    void separate();
    void open(char bracket);
    void close(char bracket);

    std::string out_;
    std::vector<bool> firstInLevel_;
    bool afterKey_ = false;
};

// A text as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);
