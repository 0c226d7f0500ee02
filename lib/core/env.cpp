/*
 * Fills the client environment record from layered sources and appends lines to the environment
 * file. One table of keys drives both the file parser and the pass over the process environment,
 * and both store through the same routine, which leaves a field as it was when it refuses a value.
 * Later sources overwrite earlier ones, while computed defaults only fill empty fields. The
 * configured password file name is also kept process-wide under a mutex, so it can be asked for
 * without the record.
 */
#include "core/env.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/platform.h"

namespace {

// Longer lines are cut; the rest of such a line is dropped, not read as a line.
constexpr size_t ENV_LINE_MAX = 1107;
const char* const ENV_VAR_PREFIX = "environment variable set, ";

enum class KeyKind { Text, OwnedText, Number, LogLevel, AuthFile };

struct TextSlot {
    char* data;
    size_t size;
};

// Takes the array by reference so that its size is deduced from the field and follows any change
// of its declaration.
template <size_t N>
TextSlot slotOf(char (&field)[N]) {
    return {field, N};
}

// Row of the key table. text is set for Text and AuthFile keys, number for Number and LogLevel
// keys; applyValue calls the one its kind needs without a null test. OwnedText has neither, since
// its target is a std::string and not a fixed slot.
struct EnvKey {
    const char* key;
    KeyKind kind;
    TextSlot (*text)(koltEnv&);
    int* (*number)(koltEnv&);
    bool exported;  // copied into the process environment when not set there
};

const EnvKey envKeys[] = {
    {"nimboUserName", KeyKind::Text, [](koltEnv& e) { return slotOf(e.nimboUserName); }, nullptr, false},
    {"nimboHost", KeyKind::Text, [](koltEnv& e) { return slotOf(e.nimboHost); }, nullptr, false},
    {"xmsgHost", KeyKind::Text, [](koltEnv& e) { return slotOf(e.xmsgHost); }, nullptr, false},
    {"nimboPort", KeyKind::Number, nullptr, [](koltEnv& e) { return &e.nimboPort; }, false},
    {"xmsgPort", KeyKind::Number, nullptr, [](koltEnv& e) { return &e.xmsgPort; }, false},
    {"nimboHome", KeyKind::Text, [](koltEnv& e) { return slotOf(e.nimboHome); }, nullptr, false},
    {"nimboCwd", KeyKind::Text, [](koltEnv& e) { return slotOf(e.nimboCwd); }, nullptr, false},
    {"nimboAuthScheme", KeyKind::Text, [](koltEnv& e) { return slotOf(e.nimboAuthScheme); }, nullptr, true},
    {"nimboDefResource", KeyKind::Text, [](koltEnv& e) { return slotOf(e.nimboDefResource); }, nullptr, false},
    {"nimboZone", KeyKind::Text, [](koltEnv& e) { return slotOf(e.nimboZone); }, nullptr, false},
    {"nimboServerDn", KeyKind::OwnedText, nullptr, nullptr, true},
    {"nimboLogLevel", KeyKind::LogLevel, nullptr, [](koltEnv& e) { return &e.nimboLogLevel; }, false},
    {"nimboAuthFileName", KeyKind::AuthFile, [](koltEnv& e) { return slotOf(e.nimboAuthFileName); }, nullptr, false},
    {"nimboDebug", KeyKind::Text, [](koltEnv& e) { return slotOf(e.nimboDebug); }, nullptr, false},
};

// Guards storedPasswordFileName, which outlives the koltEnv records and is shared by all threads.
std::mutex storedPasswordMutex;
std::string storedPasswordFileName;

void rememberStoredPasswordFile(const std::string& name) {
    std::lock_guard<std::mutex> lock(storedPasswordMutex);
    storedPasswordFileName = name;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The value after a key: blanks and '=' skipped; a quoted value runs to the
// matching quote that is followed by a blank or the end, otherwise the value
// runs to the next blank.
std::string valueAfterKey(const std::string& line, size_t valueStart) {
    size_t pos = valueStart;
    while (pos < line.size() && (isBlank(line[pos]) || line[pos] == '=')) ++pos;
    if (pos < line.size() && (line[pos] == '"' || line[pos] == '\'')) {
        char quote = line[pos];
        size_t begin = pos + 1;
        for (size_t end = begin; end < line.size(); ++end) {
            // A quote inside the text does not end it: in 'it's here' the second quote is followed
            // by s, so the scan goes on to the last one and returns it's here.
            if (line[end] == quote && (end + 1 == line.size() || isBlank(line[end + 1]))) {
                return line.substr(begin, end - begin);
            }
        }
        return line.substr(begin);
    }
    size_t end = pos;
    while (end < line.size() && !isBlank(line[end])) ++end;
    return line.substr(pos, end - pos);
}

bool parseNumber(const std::string& text, int* out) {
    // strtol would turn empty text into 0 with end on the terminator, which the test below would
    // accept.
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    // The whole text must be consumed, so 12x is refused; the range test matters where long is
    // wider than int.
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) return false;
    *out = static_cast<int>(value);
    return true;
}

bool copyText(const EnvKey& k, TextSlot slot, const std::string& value) {
    // The terminator needs room too: a slot of 64 takes at most 63 characters. A longer value is
    // refused whole, not cut.
    if (value.size() >= slot.size) {
        writeLog(LOG_ERROR, "getKoltEnv: value of %s is too long (%zu characters, at most %zu), ignored", k.key,
                 value.size(), slot.size - 1);
        return false;
    }
    memcpy(slot.data, value.c_str(), value.size() + 1);
    return true;
}

// Stores one value; source is "" for the file and ENV_VAR_PREFIX for the
// environment. Returns false when the value was refused.
bool applyValue(koltEnv& env, const EnvKey& k, const std::string& value, const char* source) {
    switch (k.kind) {
        case KeyKind::Text:
            if (!copyText(k, k.text(env), value)) return false;
            break;
        case KeyKind::AuthFile:
            if (!copyText(k, k.text(env), value)) return false;
            rememberStoredPasswordFile(value);
            break;
        case KeyKind::OwnedText: env.nimboServerDn = value; break;
        case KeyKind::Number: {
            int number = 0;
            if (!parseNumber(value, &number)) {
                writeLog(LOG_ERROR, "getKoltEnv: value of %s is not a decimal number: %s, ignored", k.key,
                         value.c_str());
                return false;
            }
            *k.number(env) = number;
            writeLog(LOG_NOTICE, "%s%s=%d", source, k.key, number);
            return true;
        }
        case KeyKind::LogLevel: {
            int level = logLevelFromText(value.c_str());
            *k.number(env) = level;
            // Level 0 means not set, so it is stored but leaves the current verbosity alone.
            if (level != 0) setLogVerbosity(level);
            writeLog(LOG_NOTICE, "environment variable set, nimboLogLevel(input)=%s, value=%d", value.c_str(), level);
            return true;
        }
    }
    writeLog(LOG_NOTICE, "%s%s=%s", source, k.key, value.c_str());
    return true;
}

// A variable already in the environment is left alone, even an empty one. For the main file this
// runs before the environment pass, which then reads the exported value back.
void exportWhenUnset(const EnvKey& k, const std::string& value) {
    if (k.exported && getenv(k.key) == nullptr) setenv(k.key, value.c_str(), 0);
}

void applyLine(koltEnv& env, const std::string& line) {
    if (line.empty() || line[0] == '#' || line[0] == '/') return;
    for (const EnvKey& k : envKeys) {
        // The key may stand anywhere in the line, and the loop goes on after a match, so a line
        // holding several keys is applied to each.
        size_t at = line.find(k.key);
        if (at == std::string::npos) continue;
        std::string value = valueAfterKey(line, at + strlen(k.key));
        if (applyValue(env, k, value, "")) exportWhenUnset(k, value);
    }
}

// Reads one line without its end-of-line characters, cut to ENV_LINE_MAX.
bool readLine(FILE* file, std::string* line) {
    line->clear();
    int c;
    // Tells an empty line from the end of the file, and lets a last line without a newline still
    // count.
    bool any = false;
    while ((c = fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line->size() < ENV_LINE_MAX) line->push_back(static_cast<char>(c));
    }
    while (!line->empty() && line->back() == '\r') line->pop_back();
    return any;
}

int readEnvFile(koltEnv& env, const std::string& fileName) {
    FILE* file = localFopen(fileName.c_str(), "r");
    if (file == nullptr) {
        writeLog(LOG_DEBUG, "getKoltEnv() could not open environment file %s", fileName.c_str());
        return -1;
    }
    std::string line;
    while (readLine(file, &line)) applyLine(env, line);
    fclose(file);
    return 0;
}

void applyEnvironmentVariables(koltEnv& env) {
    for (const EnvKey& k : envKeys) {
        const char* value = getenv(k.key);
        if (value != nullptr) applyValue(env, k, value, ENV_VAR_PREFIX);
    }
}

// Home is derived first because the current collection falls back on it: zone z and user u give
// /z/home/u for both when neither is set.
void createDefaults(koltEnv& env) {
    if (env.nimboHome[0] == '\0' && env.nimboZone[0] != '\0' && env.nimboUserName[0] != '\0') {
        snprintf(env.nimboHome, sizeof(env.nimboHome), "/%s/home/%s", env.nimboZone, env.nimboUserName);
        writeLog(LOG_NOTICE, "created nimboHome=%s", env.nimboHome);
    }
    if (env.nimboCwd[0] == '\0' && env.nimboHome[0] != '\0') {
        memcpy(env.nimboCwd, env.nimboHome, sizeof(env.nimboCwd));
        writeLog(LOG_NOTICE, "created nimboCwd=%s", env.nimboCwd);
    }
}

}  // namespace

std::string getHomeFolder() {
    const char* home = getenv("HOME");
    return home != nullptr ? home : "";
}

std::string getKoltEnvFileName() {
    const char* override = getenv("nimboEnvFile");
    if (override != nullptr && *override != '\0') {
        writeLog(LOG_NOTICE, "environment variable set, nimboEnvFile=%s", override);
        return override;
    }
    return getHomeFolder() + "/.nimbo/.nimboEnv";
}

std::string getStoredPasswordFileName() {
    std::lock_guard<std::mutex> lock(storedPasswordMutex);
    return storedPasswordFileName;
}

int getKoltEnv(koltEnv* env) {
    if (env == nullptr) return USER__NULL_INPUT_ERR;
    *env = koltEnv{};
    // Forgets the name from an earlier load, so that one no longer configured reads as empty.
    rememberStoredPasswordFile("");
    std::string fileName = getKoltEnvFileName();
    readEnvFile(*env, fileName);
    applyEnvironmentVariables(*env);
    // Defaults need the zone, user and home from both sources, so they come after them. The saved
    // collection file is read last and thereby replaces a nimboCwd that was defaulted or set in
    // the environment.
    createDefaults(*env);
    readEnvFile(*env, fileName + ".cwd");
    return 0;
}

int appendKoltEnv(const char* line) {
    if (line == nullptr) return USER__NULL_INPUT_ERR;
    std::string fileName = getKoltEnvFileName();
    FILE* file = localFopen(fileName.c_str(), "a");
    if (file == nullptr) {
        writeLog(LOG_ERROR, "appendKoltEnv: cannot create file %s", fileName.c_str());
        return 0;
    }
    size_t len = strlen(line);
    fputs(line, file);
    // Keeps the next append on a line of its own; empty text adds an empty line.
    if (len == 0 || line[len - 1] != '\n') fputc('\n', file);
    fclose(file);
    return 0;
}
