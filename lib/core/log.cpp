/*
 * Formats log messages and writes them as single lines to standard error, and turns status codes
 * into names and system error texts. Callers enter through writeLog or the two status variants,
 * which look up the code with statusName and then pass their text through writeLog, so level
 * filter, prefix and line hook apply to them as well. The settings are process-wide atomics, so
 * one thread may change them while others log. Messages are built in fixed stack buffers and cut
 * when too long.
 */
#include "core/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "core/error_table.h"

namespace {

// Messages longer than this (including the NUL) are cut.
constexpr int LOG_MSG_BUF_SIZE = 1387;
// Room for the pid/time prefix, the label, ": " and the newline.
constexpr int LOG_LINE_BUF_SIZE = LOG_MSG_BUF_SIZE + 128;
constexpr int SYS_ERR_TEXT_SIZE = 256;

// At the default, levels 1 to 3 are written, and LOG_SQL besides.
std::atomic<int> logVerbosity{LOG_ERROR};
std::atomic<bool> serverProcess{false};
// 0 means not looked up yet. Threads that race on the first lookup store the same pid, so relaxed
// order is enough.
std::atomic<pid_t> cachedPid{0};
std::atomic<LogLineHook> lineHook{nullptr};

// Indexed by level, so the order must follow the LOG_ constants; 0, 4 and 6 are no levels and hold
// an empty label.
const char* const levelLabels[] = {
    "", "SYSTEM FATAL", "SYSTEM WARNING", "ERROR", "", "NOTICE", "", "DEBUG", "DEBUG3", "DEBUG2", "DEBUG1", "LOG_SQL",
};
constexpr int levelLabelCount = static_cast<int>(sizeof(levelLabels) / sizeof(levelLabels[0]));

// Same indexing as levelLabels. The gaps are null here, and logLevelFromText skips them before it
// calls strcmp.
const char* const levelNames[] = {
    nullptr, "LOG_SYS_FATAL", "LOG_SYS_WARNING", "LOG_ERROR",  nullptr,      "LOG_NOTICE",
    nullptr, "LOG_DEBUG",     "LOG_DEBUG3",      "LOG_DEBUG2", "LOG_DEBUG1", "LOG_SQL",
};

// With verbosity 5, levels 1, 2, 3 and 5 pass and 7 does not; 11 passes through the LOG_SQL test
// whatever the verbosity is.
bool levelPasses(int level) { return level == LOG_SQL || level <= logVerbosity.load(std::memory_order_relaxed); }

const char* levelLabel(int level) { return level >= 0 && level < levelLabelCount ? levelLabels[level] : ""; }

// Server processes start each line with "<month day time> pid:<pid> ".
void formatPrefix(char* out, size_t size) {
    // Outside server processes the prefix stays this empty string, which the caller prints like
    // any other.
    out[0] = '\0';
    if (!serverProcess.load(std::memory_order_relaxed)) return;
    pid_t pid = cachedPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        cachedPid.store(pid, std::memory_order_relaxed);
    }
    time_t now = time(nullptr);
    char timeText[32];
    if (ctime_r(&now, timeText) == nullptr) timeText[0] = '\0';
    // ctime text "Www Mmm dd hh:mm:ss yyyy\n": characters 4 to 18.
    char monthDayTime[16] = "";
    // The length test keeps the fixed-offset copy inside the text when ctime_r failed and left it
    // empty.
    if (strlen(timeText) >= 19) {
        memcpy(monthDayTime, timeText + 4, 15);
        monthDayTime[15] = '\0';
    }
    snprintf(out, size, "%s pid:%d ", monthDayTime, static_cast<int>(pid));
}

void writeFormattedLine(int level, const char* message) {
    char prefix[64];
    formatPrefix(prefix, sizeof(prefix));
    size_t msgLen = strlen(message);
    // A message that brings its own newline gets no second one.
    const char* lineEnd = msgLen > 0 && message[msgLen - 1] == '\n' ? "" : "\n";
    char line[LOG_LINE_BUF_SIZE];
    int len = snprintf(line, sizeof(line), "%s%s: %s%s", prefix, levelLabel(level), message, lineEnd);
    if (len < 0) return;
    // The hook runs before the write so that its own terminal output comes ahead of the line. Null
    // means no hook.
    if (LogLineHook hook = lineHook.load(std::memory_order_acquire)) hook();
    // snprintf returns the length the full text would have had, so a cut line is written up to the
    // last byte before the NUL.
    size_t outLen = static_cast<size_t>(len) < sizeof(line) ? static_cast<size_t>(len) : sizeof(line) - 1;
    // One write per line so that lines of concurrent threads do not interleave.
    fwrite(line, 1, outLen, stderr);
}

// strerror_r comes in a GNU flavour (returns the text) and an XSI flavour
// (fills the buffer); accept either.
[[maybe_unused]] const char* strerrorResult(char* returned, char*) { return returned; }
[[maybe_unused]] const char* strerrorResult(int rc, char* buf) { return rc == 0 ? buf : "Unknown error"; }

// The buffer is per thread, so concurrent lookups do not overwrite each other; a second lookup on
// the same thread does.
const char* systemErrorText(int errorNumber) {
    thread_local char buf[SYS_ERR_TEXT_SIZE];
    buf[0] = '\0';
    return strerrorResult(strerror_r(errorNumber, buf, sizeof(buf)), buf);
}

// Digits only: the empty text and a signed number such as "-3" are not decimal.
bool isDecimal(const char* text) {
    if (*text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

}  // namespace

void writeLog(int level, const char* format, ...) {
    if (!levelPasses(level) || format == nullptr) return;
    char message[LOG_MSG_BUF_SIZE];
    va_list args;
    va_start(args, format);
    int rc = vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    if (rc < 0) return;
    writeFormattedLine(level, message);
}

// Puts " status = <code> <name>" and any system error text behind the formatted message. The
// result is formatted again by writeLog, into a buffer of the same size, so a message near the
// limit loses the end of this tail.
void logWithStatus(int level, int status, const char* format, ...) {
    if (!levelPasses(level) || format == nullptr) return;
    char message[LOG_MSG_BUF_SIZE];
    va_list args;
    va_start(args, format);
    int rc = vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    if (rc < 0) return;
    const char* sysErrText = "";
    const char* name = statusName(status, &sysErrText);
    if (*sysErrText != '\0') {
        // The message is passed as an argument, not as the format, so percent signs in it are
        // printed as they are.
        writeLog(level, "%s status = %d %s, %s", message, status, name, sysErrText);
    } else {
        writeLog(level, "%s status = %d %s", message, status, name);
    }
}

void logStatusError(int level, int status, const char* prefix) {
    if (!levelPasses(level)) return;
    const char* sysErrText = "";
    const char* name = statusName(status, &sysErrText);
    if (prefix != nullptr && *prefix != '\0') {
        writeLog(level, "%s Error: %d: %s, %s", prefix, status, name, sysErrText);
    } else {
        writeLog(level, "Error: %d: %s, %s", status, name, sysErrText);
    }
}

void setLogVerbosity(int level) { logVerbosity.store(level, std::memory_order_relaxed); }

int getLogVerbosity() { return logVerbosity.load(std::memory_order_relaxed); }

void setLogLineHook(LogLineHook hook) { lineHook.store(hook, std::memory_order_release); }

void setLogServerProcess(bool isServer) { serverProcess.store(isServer, std::memory_order_relaxed); }

// "5" and "LOG_NOTICE" both give 5. "12" gives 0, as does a number too big for long, which strtol
// clamps to the largest value.
int logLevelFromText(const char* text) {
    if (text == nullptr) return 0;
    if (isDecimal(text)) {
        long level = strtol(text, nullptr, 10);
        return level >= 1 && level <= LOG_SQL ? static_cast<int>(level) : 0;
    }
    for (int level = 1; level < levelLabelCount; ++level) {
        if (levelNames[level] != nullptr && strcmp(text, levelNames[level]) == 0) return level;
    }
    return 0;
}

const char* statusName(int status, const char** sysErrText) {
    if (sysErrText != nullptr) {
        // The last three decimal digits carry the system error number: -24013 splits into block
        // -24 and error 13, since C++ division and remainder truncate toward zero. Codes that are
        // not negative get the empty text.
        int sysErr = -(status % 1000);
        *sysErrText = status < 0 && sysErr != 0 ? systemErrorText(sysErr) : "";
    }
    int block = status / 1000;
    // The first table entry of the same thousand names the code, so an added system error number
    // does not change the name.
    for (int i = 0; i < errorNameTableSize; ++i) {
        if (errorNameTable[i].code / 1000 == block) return errorNameTable[i].name;
    }
    return "Unknown Nimbo error";
}
