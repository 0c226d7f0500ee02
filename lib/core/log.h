#pragma once

// Log levels: smaller is more severe. A line is written when its level is at
// most the verbosity; LOG_SQL lines are always written.
inline constexpr int LOG_SYS_FATAL = 1;
inline constexpr int LOG_SYS_WARNING = 2;
inline constexpr int LOG_ERROR = 3;
inline constexpr int LOG_NOTICE = 5;
inline constexpr int LOG_DEBUG = 7;
inline constexpr int LOG_DEBUG3 = 8;
inline constexpr int LOG_DEBUG2 = 9;
inline constexpr int LOG_DEBUG1 = 10;
inline constexpr int LOG_SQL = 11;

void writeLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logWithStatus(int level, int status, const char* format, ...) __attribute__((format(printf, 3, 4)));
void logStatusError(int level, int status, const char* prefix);

void setLogVerbosity(int level);
int getLogVerbosity();

// Called just before each log line is written, e.g. to end a status line
// drawn on the same terminal; null removes it.
using LogLineHook = void (*)();
void setLogLineHook(LogLineHook hook);

// Server processes prefix every line with the time of day and the process id.
void setLogServerProcess(bool isServer);

// A number 1..11 as it is, or a level name such as "LOG_NOTICE"; 0 otherwise.
int logLevelFromText(const char* text);

// Name of a status code; *sysErrText receives the system error text (or "")
// for codes that carry a system error number. sysErrText may be null; the text
// stays valid until the calling thread's next statusName call.
const char* statusName(int status, const char** sysErrText);
