/*
 * Checks the exact text the logger puts on stderr and the lookup that turns a status number into a
 * name and a system error text. Each log test captures what a call writes and compares it with an
 * expected line, so filtering, label and newline are judged together. Verbosity and the server
 * flag are process-wide state, so the fixture resets them after each test. The status tests use no
 * such state and work from the error table directly.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>

#include "core/error_codes.h"
#include "core/error_table.h"
#include "support/capture_stderr.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    // Both settings outlive a test. Without the reset, a verbosity left at LOG_DEBUG1 would make
    // the later "filtered" and "quiet" checks print a line.
    void TearDown() override {
        setLogVerbosity(LOG_ERROR);
        setLogServerProcess(false);
    }
};

TEST_F(LogTest, VerbosityStartsAtError) { EXPECT_EQ(getLogVerbosity(), LOG_ERROR); }

TEST_F(LogTest, LineFilteringAndLabels) {
    struct Case {
        int verbosity;
        int level;
        const char* message;
        const char* expected;
    };
    // A level passes when it is not above the verbosity: with LOG_NOTICE at 5, level 4 is printed
    // and level 6 is dropped. LOG_SQL is the exception and appears even at verbosity 0. Levels 4
    // and 6 have no label, so their lines start with the bare ": ". A message that already ends in
    // a newline does not get a second one.
    const Case cases[] = {
        {LOG_ERROR, LOG_NOTICE, "quiet", ""},
        {LOG_ERROR, LOG_ERROR, "disk full", "ERROR: disk full\n"},
        {LOG_ERROR, LOG_ERROR, "ends with newline\n", "ERROR: ends with newline\n"},
        {LOG_ERROR, LOG_SYS_FATAL, "boom", "SYSTEM FATAL: boom\n"},
        {LOG_ERROR, LOG_SYS_WARNING, "hm", "SYSTEM WARNING: hm\n"},
        {LOG_ERROR, LOG_SQL, "select 1", "LOG_SQL: select 1\n"},
        {0, LOG_SQL, "always", "LOG_SQL: always\n"},
        {LOG_NOTICE, LOG_NOTICE, "note", "NOTICE: note\n"},
        {LOG_NOTICE, 4, "unlabelled", ": unlabelled\n"},
        {LOG_NOTICE, 6, "filtered", ""},
        {LOG_DEBUG1, LOG_DEBUG, "d", "DEBUG: d\n"},
        {LOG_DEBUG1, LOG_DEBUG3, "d3", "DEBUG3: d3\n"},
        {LOG_DEBUG1, LOG_DEBUG2, "d2", "DEBUG2: d2\n"},
        {LOG_DEBUG1, LOG_DEBUG1, "d1", "DEBUG1: d1\n"},
        {LOG_DEBUG1, 6, "six", ": six\n"},
        {LOG_ERROR, LOG_ERROR, "", "ERROR: \n"},
    };
    for (const Case& c : cases) {
        setLogVerbosity(c.verbosity);
        EXPECT_EQ(captureStderr([&] { writeLog(c.level, "%s", c.message); }), c.expected)
            << "verbosity " << c.verbosity << " level " << c.level;
    }
}

TEST_F(LogTest, FormatsArguments) {
    EXPECT_EQ(captureStderr([] { writeLog(LOG_ERROR, "%s: %d of %s", "put", 3, "x"); }), "ERROR: put: 3 of x\n");
}

TEST_F(LogTest, LongMessageIsCutTo1386Characters) {
    // The limit counts the message alone. The 7 characters of "ERROR: " and the newline come on
    // top, so the full line has 1394 characters.
    std::string message(2000, 'm');
    std::string out = captureStderr([&] { writeLog(LOG_ERROR, "%s", message.c_str()); });
    EXPECT_EQ(out, "ERROR: " + std::string(1386, 'm') + "\n");
}

TEST_F(LogTest, ServerProcessLinesCarryTimeAndPid) {
    setLogServerProcess(true);
    // The stamp takes 3+1+2+1+8 = 15 characters, with the day padded by a space. The std::min
    // below keeps substr from throwing when less was printed.
    std::string out = captureStderr([] { writeLog(LOG_ERROR, "started"); });
    // "Jan  3 22:18:01 pid:1234 ERROR: started"
    const std::string time = out.substr(0, 15), rest = out.substr(std::min<size_t>(out.size(), 15));
    std::tm stamp{};
    // A blank in a strptime format matches any run of spaces, so the two separator positions are
    // checked on their own. They are indexed only after the whole stamp has parsed.
    const char* end = ::strptime(time.c_str(), "%b %e %H:%M:%S", &stamp);
    EXPECT_TRUE(end != nullptr && *end == '\0' && time[3] == ' ' && time[6] == ' ') << out;
    EXPECT_EQ(rest, " pid:" + std::to_string(getpid()) + " ERROR: started\n");
}

TEST_F(LogTest, LogWithStatus) {
    // The status is a block of thousands plus an errno: -4104 is block -4000 and errno 104, whose
    // strerror text follows the name after a comma. For -808000 the remainder is 0, so comma and
    // text are both left out.
    EXPECT_EQ(
        captureStderr([] { logWithStatus(LOG_ERROR, -4000 - 104, "read of %s failed", "header"); }),
        std::string("ERROR: read of header failed status = -4104 SYS_HEADER_READ_LEN_ERR, ") + strerror(104) + "\n");
    EXPECT_EQ(captureStderr([] { logWithStatus(LOG_ERROR, CAT_NO_ROWS_FOUND, "query"); }),
              "ERROR: query status = -808000 CAT_NO_ROWS_FOUND\n");
    EXPECT_EQ(captureStderr([] { logWithStatus(LOG_NOTICE, -4104, "filtered"); }), "");
}

TEST_F(LogTest, LogStatusError) {
    EXPECT_EQ(captureStderr([] { logStatusError(LOG_ERROR, -4000 - 104, "getUtil:"); }),
              std::string("ERROR: getUtil: Error: -4104: SYS_HEADER_READ_LEN_ERR, ") + strerror(104) + "\n");
    // Unlike logWithStatus, this form keeps the ", " after the name when there is no system text.
    // An empty and a null prefix give the same line.
    EXPECT_EQ(captureStderr([] { logStatusError(LOG_ERROR, -808000, ""); }),
              "ERROR: Error: -808000: CAT_NO_ROWS_FOUND, \n");
    EXPECT_EQ(captureStderr([] { logStatusError(LOG_ERROR, -808000, nullptr); }),
              "ERROR: Error: -808000: CAT_NO_ROWS_FOUND, \n");
    EXPECT_EQ(captureStderr([] { logStatusError(LOG_NOTICE, -808000, "quiet"); }), "");
}

TEST_F(LogTest, LogLevelFromText) {
    struct Case {
        const char* text;
        int level;
    };
    // Names match only in full and in exact case, numbers only from 1 to 11 without trailing
    // characters; everything else here gives 0. The 20-digit number exceeds 64 bits and must not
    // wrap into the valid range.
    const Case cases[] = {
        {"LOG_SYS_FATAL", 1},
        {"LOG_SYS_WARNING", 2},
        {"LOG_ERROR", 3},
        {"LOG_NOTICE", 5},
        {"LOG_DEBUG", 7},
        {"LOG_DEBUG3", 8},
        {"LOG_DEBUG2", 9},
        {"LOG_DEBUG1", 10},
        {"LOG_SQL", 11},
        {"1", 1},
        {"7", 7},
        {"11", 11},
        {"4", 4},
        {"0", 0},
        {"12", 0},
        {"-3", 0},
        {"99999999999999999999", 0},
        {"007", 7},
        {"7x", 0},
        {"", 0},
        {"NOTICE", 0},
        {"log_notice", 0},
        {"verbose", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logLevelFromText(c.text), c.level) << (c.text ? c.text : "(null)");
    }
}

TEST(StatusNameTest, NamesAndSystemErrorTexts) {
    struct Case {
        int status;
        const char* name;
        int sysErr;  // 0: empty text
    };
    // The last three digits are read as an errno even when the block has no name, as -1 shows.
    // Positive statuses get no text. The last row is the smallest int, written as a difference
    // because its magnitude does not fit an int; it has no positive counterpart, and its errno
    // part is still 648.
    const Case cases[] = {
        {-4000 - 104, "SYS_HEADER_READ_LEN_ERR", 104},
        {-4000, "SYS_HEADER_READ_LEN_ERR", 0},
        {-1, "Unknown Nimbo error", 1},
        {0, "Unknown Nimbo error", 0},
        {999, "Unknown Nimbo error", 0},
        {-87000, "Unknown Nimbo error", 0},
        {-1000, "SYS_SOCK_OPEN_ERR", 0},
        {-1999, "SYS_SOCK_OPEN_ERR", 999},
        {-305000 - 111, "USER_SOCK_CONNECT_ERR", 111},
        {-808000, "CAT_NO_ROWS_FOUND", 0},
        {-1602000, "PHP_OPEN_SCRIPT_FILE_ERR", 0},
        {-99999996, "SYS_NULL_INPUT", 996},
        {-99999997, "SYS_NULL_INPUT", 997},
        {-99999999, "SYS_NULL_INPUT", 999},
        {-2147483647 - 1, "Unknown Nimbo error", 648},
    };
    for (const Case& c : cases) {
        const char* text = nullptr;
        EXPECT_STREQ(statusName(c.status, &text), c.name) << c.status;
        // Shows that text is set even when it is empty, and must stop the test here, since
        // building a std::string from null is undefined.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.sysErr == 0 ? std::string() : std::string(strerror(c.sysErr))) << c.status;
    }
    EXPECT_STREQ(statusName(-808000, nullptr), "CAT_NO_ROWS_FOUND");
}

TEST(StatusNameTest, EveryRowIsFoundByItsOwnCode) {
    ASSERT_EQ(errorNameTableSize, 442);
    std::set<int> blocks;
    for (int i = 0; i < errorNameTableSize; ++i) {
        const ErrorNameRow& row = errorNameTable[i];
        blocks.insert(row.code / 1000);
        // The last four rows share one block, which reports the first of them.
        const char* expected = i >= errorNameTableSize - 4 ? "SYS_NULL_INPUT" : row.name;
        EXPECT_STREQ(statusName(row.code, nullptr), expected) << row.code;
    }
    // Three of the four sharing rows add no new block, so 442 - 3 = 439. A lower count means that
    // two more rows share a block and one of them cannot be found by its code.
    EXPECT_EQ(blocks.size(), 439u);
    EXPECT_EQ(errorNameTable[0].code, SYS_SOCK_OPEN_ERR);
    EXPECT_EQ(errorNameTable[errorNameTableSize - 1].code, -99999999);
}

}  // namespace
