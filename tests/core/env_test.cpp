#include "core/env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/platform.h"
#include "support/capture_stderr.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* const touchedVariables[] = {
    "HOME",
    "nimboEnvFile",
    "nimboUserName",
    "nimboHost",
    "xmsgHost",
    "nimboPort",
    "xmsgPort",
    "nimboHome",
    "nimboCwd",
    "nimboAuthScheme",
    "nimboDefResource",
    "nimboZone",
    "nimboServerDn",
    "nimboLogLevel",
    "nimboAuthFileName",
    "nimboDebug",
    "TZ",
};

// Gives each test an empty folder as HOME, no nimbo variables, and puts the
// process environment and verbosity back afterwards.
class EnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : touchedVariables) {
            const char* value = getenv(name);
            // Copied at once, as unsetenv may invalidate the pointer; nullopt keeps "not set"
            // apart from "set to empty" so that TearDown can restore either.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        char tmpl[] = "/tmp/nimbo_env_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("HOME", dir_.c_str(), 1);
        fs::create_directories(dir_ / ".nimbo");
        envFile_ = (dir_ / ".nimbo" / ".nimboEnv").string();
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        tzset();
        setLogVerbosity(LOG_ERROR);
        fs::remove_all(dir_);
    }

    void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    koltEnv load(const std::string& text) {
        writeFile(envFile_, text);
        koltEnv env;
        EXPECT_EQ(getKoltEnv(&env), 0);
        return env;
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    fs::path dir_;
    std::string envFile_;
};

TEST_F(EnvTest, ValueSyntax) {
    struct Case {
        const char* line;
        const char* host;
    };
    const std::string longValue(63, 'h');
    const std::string tooLong(64, 'h');
    const std::string lineOf63 = "nimboHost " + longValue;
    const std::string lineOf64 = "nimboHost " + tooLong;
    // Unquoted values end at the first space or tab; quoted ones keep their blanks. The inner
    // quote of 'it's here' does not close the value, and without a closing quote it runs to the
    // end of the line. An "=" after the key and a trailing carriage return are dropped, and lines
    // starting with # or / are ignored. The last two rows mark the limit: 63 characters fit, 64
    // leave the field empty.
    const Case cases[] = {
        {"nimboHost 'my host'", "my host"},
        {"nimboHost my host", "my"},
        {"nimboHost \"a b\" # trailing", "a b"},
        {"nimboHost = grid.local", "grid.local"},
        {"nimboHost=grid.local", "grid.local"},
        {"nimboHost\tgrid\tother", "grid"},
        {"nimboHost 'it's here'", "it's here"},
        {"nimboHost 'unclosed value", "unclosed value"},
        {"nimboHost ''", ""},
        {"export nimboHost grid2", "grid2"},
        {"nimboHost grid3\r", "grid3"},
        {"#nimboHost commented", ""},
        {"/nimboHost commented", ""},
        {lineOf63.c_str(), longValue.c_str()},
        {lineOf64.c_str(), ""},
    };
    for (const Case& c : cases) {
        koltEnv env;
        captureStderr([&] { env = load(std::string(c.line) + "\n"); });
        EXPECT_STREQ(env.nimboHost, c.host) << c.line;
    }
}

TEST_F(EnvTest, EveryKeyFillsItsField) {
    // Loaded values are logged at NOTICE, which LOG_ERROR would suppress. The sample has no
    // nimboLogLevel line, so loading it leaves this setting alone.
    setLogVerbosity(LOG_NOTICE);
    std::string log = captureStderr([&] {
        koltEnv env = load(
            "# sample\n"
            "nimboUserName alice\n"
            "nimboHost grid.local\n"
            "nimboPort 1247\n"
            "xmsgHost msg.local\n"
            "xmsgPort 1279\n"
            "nimboHome /tempZone/home/alice\n"
            "nimboCwd /tempZone/home/alice/work\n"
            "nimboAuthScheme native\n"
            "nimboDefResource demoResc\n"
            "nimboZone tempZone\n"
            "nimboServerDn '/C=XX/O=Grid/CN=server one'\n"
            "nimboAuthFileName /tmp/pw-file\n"
            "nimboDebug CMD\n");
        EXPECT_STREQ(env.nimboUserName, "alice");
        EXPECT_STREQ(env.nimboHost, "grid.local");
        EXPECT_EQ(env.nimboPort, 1247);
        EXPECT_STREQ(env.xmsgHost, "msg.local");
        EXPECT_EQ(env.xmsgPort, 1279);
        EXPECT_STREQ(env.nimboHome, "/tempZone/home/alice");
        EXPECT_STREQ(env.nimboCwd, "/tempZone/home/alice/work");
        EXPECT_STREQ(env.nimboAuthScheme, "native");
        EXPECT_STREQ(env.nimboDefResource, "demoResc");
        EXPECT_STREQ(env.nimboZone, "tempZone");
        EXPECT_EQ(env.nimboServerDn, "/C=XX/O=Grid/CN=server one");
        EXPECT_EQ(env.nimboLogLevel, 0);
        EXPECT_STREQ(env.nimboAuthFileName, "/tmp/pw-file");
        EXPECT_STREQ(env.nimboDebug, "CMD");
    });
    EXPECT_TRUE(contains(log, "NOTICE: nimboUserName=alice\n")) << log;
    EXPECT_TRUE(contains(log, "NOTICE: nimboPort=1247\n")) << log;
    EXPECT_TRUE(contains(log, "NOTICE: nimboServerDn=/C=XX/O=Grid/CN=server one\n")) << log;
    EXPECT_EQ(getStoredPasswordFileName(), "/tmp/pw-file");
    // Exported to the process environment because neither was set.
    EXPECT_STREQ(getenv("nimboAuthScheme"), "native");
    EXPECT_STREQ(getenv("nimboServerDn"), "/C=XX/O=Grid/CN=server one");
}

TEST_F(EnvTest, RefusedValuesAreLoggedAndSkipped) {
    std::string log = captureStderr([&] {
        koltEnv env = load("nimboPort 12ab\nxmsgPort 99999999999\nnimboZone " + std::string(64, 'z') + "\n");
        EXPECT_EQ(env.nimboPort, 0);
        EXPECT_EQ(env.xmsgPort, 0);
        EXPECT_STREQ(env.nimboZone, "");
    });
    EXPECT_TRUE(contains(log, "ERROR: getKoltEnv: value of nimboPort is not a decimal number: 12ab, ignored\n")) << log;
    EXPECT_TRUE(contains(log, "xmsgPort")) << log;
    EXPECT_TRUE(contains(log, "ERROR: getKoltEnv: value of nimboZone is too long (64 characters, at most 63)")) << log;
}

TEST_F(EnvTest, LogLevelSetsVerbosity) {
    struct Case {
        const char* text;
        int level;
        int verbosity;
    };
    // Levels may be given by name or number. An unknown name or the out-of-range 12 leaves the
    // field at 0 and the verbosity as it was.
    const Case cases[] = {{"LOG_NOTICE", 5, 5}, {"7", 7, 7}, {"LOG_LOUD", 0, LOG_ERROR}, {"12", 0, LOG_ERROR}};
    for (const Case& c : cases) {
        // Otherwise the 7 from the second row would still be in force for LOG_LOUD, whose refusal
        // does not touch the verbosity.
        setLogVerbosity(LOG_ERROR);
        std::string log;
        koltEnv env;
        log = captureStderr([&] { env = load(std::string("nimboLogLevel ") + c.text + "\n"); });
        EXPECT_EQ(env.nimboLogLevel, c.level) << c.text;
        EXPECT_EQ(getLogVerbosity(), c.verbosity) << c.text;
        // The notice appears although the verbosity was LOG_ERROR when loading began, so the new
        // level must take effect before the message is written.
        if (c.level >= LOG_NOTICE) {
            EXPECT_TRUE(contains(log, std::string("NOTICE: environment variable set, nimboLogLevel(input)=") + c.text +
                                          ", value=" + std::to_string(c.level) + "\n"))
                << log;
        }
    }
}

TEST_F(EnvTest, EnvironmentVariablesOverrideTheFile) {
    setenv("nimboHost", "override.local", 1);
    setenv("nimboPort", "5555", 1);
    setenv("nimboAuthScheme", "preset", 1);
    setLogVerbosity(LOG_NOTICE);
    koltEnv env;
    std::string log =
        captureStderr([&] { env = load("nimboHost file.local\nnimboPort 1247\nnimboAuthScheme native\n"); });
    EXPECT_STREQ(env.nimboHost, "override.local");
    EXPECT_EQ(env.nimboPort, 5555);
    EXPECT_STREQ(env.nimboAuthScheme, "preset");
    EXPECT_STREQ(getenv("nimboAuthScheme"), "preset");
    EXPECT_TRUE(contains(log, "NOTICE: nimboHost=file.local\n")) << log;
    EXPECT_TRUE(contains(log, "NOTICE: environment variable set, nimboHost=override.local\n")) << log;
    EXPECT_TRUE(contains(log, "NOTICE: environment variable set, nimboPort=5555\n")) << log;
}

TEST_F(EnvTest, HomeAndCwdDefaults) {
    struct Case {
        const char* file;
        const char* home;
        const char* cwd;
    };
    // Home is built from zone and user (tempZone and bob give /tempZone/home/bob) unless the file
    // names one. The working directory falls back to the resulting home, while an explicit
    // nimboCwd leaves home alone. If zone or user is missing, both stay empty here.
    const Case cases[] = {
        {"nimboZone tempZone\nnimboUserName bob\n", "/tempZone/home/bob", "/tempZone/home/bob"},
        {"nimboZone z\nnimboUserName bob\nnimboHome /z/elsewhere\n", "/z/elsewhere", "/z/elsewhere"},
        {"nimboZone z\nnimboUserName bob\nnimboCwd /z/work\n", "/z/home/bob", "/z/work"},
        {"nimboUserName bob\n", "", ""},
        {"nimboZone z\n", "", ""},
    };
    for (const Case& c : cases) {
        koltEnv env = load(c.file);
        EXPECT_STREQ(env.nimboHome, c.home) << c.file;
        EXPECT_STREQ(env.nimboCwd, c.cwd) << c.file;
    }
}

TEST_F(EnvTest, SavedCwdFileOverridesEverything) {
    setenv("nimboCwd", "/z/from-variable", 1);
    // The saved directory wins over the variable set above, yet home is still derived from zone
    // and user.
    writeFile(envFile_ + ".cwd", "nimboCwd '/z/home/bob/saved dir'\n");
    koltEnv env = load("nimboZone z\nnimboUserName bob\n");
    EXPECT_STREQ(env.nimboCwd, "/z/home/bob/saved dir");
    EXPECT_STREQ(env.nimboHome, "/z/home/bob");
}

TEST_F(EnvTest, FileNameAndMissingFile) {
    EXPECT_EQ(getKoltEnvFileName(), envFile_);
    std::string other = (dir_ / "custom.env").string();
    setenv("nimboEnvFile", other.c_str(), 1);
    setLogVerbosity(LOG_DEBUG);
    koltEnv env;
    // Missing files are not an error: the status is 0, the host stays empty and debug lines name
    // both paths tried.
    std::string log = captureStderr([&] { EXPECT_EQ(getKoltEnv(&env), 0); });
    EXPECT_TRUE(contains(log, "NOTICE: environment variable set, nimboEnvFile=" + other + "\n")) << log;
    EXPECT_TRUE(contains(log, "DEBUG: getKoltEnv() could not open environment file " + other + "\n")) << log;
    EXPECT_TRUE(contains(log, "DEBUG: getKoltEnv() could not open environment file " + other + ".cwd\n")) << log;
    EXPECT_STREQ(env.nimboHost, "");
    // An empty variable counts as unset. With HOME gone as well, the home folder is an empty
    // string and the default name starts at the root.
    setenv("nimboEnvFile", "", 1);
    EXPECT_EQ(getKoltEnvFileName(), envFile_);
    unsetenv("HOME");
    EXPECT_EQ(getKoltEnvFileName(), "/.nimbo/.nimboEnv");
    EXPECT_EQ(getHomeFolder(), "");
    EXPECT_EQ(getKoltEnv(nullptr), USER__NULL_INPUT_ERR);
}

TEST_F(EnvTest, LongLinesAreCutNotSplit) {
    // The key sits beyond the line limit, so it is not seen at all (and the
    // cut-off rest is not read as a line of its own).
    std::string line = std::string(1107, 'x') + " nimboHost hidden\n";
    koltEnv env = load(line + "nimboZone z\n");
    EXPECT_STREQ(env.nimboHost, "");
    EXPECT_STREQ(env.nimboZone, "z");
    // This line has 1090 + 1 + 14 = 1105 characters and its value comes through uncut, against
    // 1124 for the one above. The key counts although it is not the first word.
    env = load(std::string(1090, 'x') + " nimboHost seen\n");
    EXPECT_STREQ(env.nimboHost, "seen");
}

TEST_F(EnvTest, AppendKoltEnv) {
    // SetUp makes the folder but not the file, so the first call creates it. One entry lacks a
    // newline and one has it; both must end in exactly one, or the next entry would run into the
    // line.
    EXPECT_EQ(appendKoltEnv("nimboHost appended.local"), 0);
    EXPECT_EQ(appendKoltEnv("nimboZone z\n"), 0);
    koltEnv env;
    ASSERT_EQ(getKoltEnv(&env), 0);
    EXPECT_STREQ(env.nimboHost, "appended.local");
    EXPECT_STREQ(env.nimboZone, "z");
    std::ifstream in(envFile_);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "nimboHost appended.local\nnimboZone z\n");

    // The parent folder is missing, so the file cannot be created. The status is 0 all the same;
    // the failure shows in the log.
    std::string unwritable = (dir_ / "missing" / "env").string();
    setenv("nimboEnvFile", unwritable.c_str(), 1);
    std::string log = captureStderr([] { EXPECT_EQ(appendKoltEnv("nimboHost x"), 0); });
    EXPECT_EQ(log, "ERROR: appendKoltEnv: cannot create file " + unwritable + "\n");
    EXPECT_EQ(appendKoltEnv(nullptr), USER__NULL_INPUT_ERR);
}

TEST_F(EnvTest, SocketStartAndStopAreNoOps) {
    EXPECT_EQ(startWinsock(), 0);
    EXPECT_EQ(cleanWinsock(), 0);
}

TEST_F(EnvTest, LocalFileWrappers) {
    std::string sub = (dir_ / "sub").string();
    ASSERT_EQ(localMkdir(sub.c_str(), 0755), 0);
    std::string file = sub + "/f.txt";
    FILE* out = localFopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs("hello", out);
    fclose(out);
    struct stat st;
    ASSERT_EQ(localStat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);
    int fd = localOpen(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(localUnlink(file.c_str()), 0);
    EXPECT_EQ(localStat(file.c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);

    // errno is cleared before each of these calls, since a leftover EINVAL from the previous one
    // would satisfy the check by itself.
    errno = 0;
    EXPECT_EQ(localOpen(nullptr, O_RDONLY), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(localFopen(nullptr, "r"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(localStat(nullptr, &st), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(localMkdir(nullptr, 0755), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(localUnlink(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(EnvTest, DirectoryListingOpenErrors) {
    std::string file = (dir_ / "plain").string();
    writeFile(file, "x");
    struct Case {
        const char* path;
        int error;
    };
    std::string missing = (dir_ / "missing").string();
    // The numbers are Linux errno values: 22 is EINVAL for a null path, 2 ENOENT for a missing
    // one, 20 ENOTDIR for a regular file.
    const Case cases[] = {{nullptr, 22}, {missing.c_str(), 2}, {file.c_str(), 20}};
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(localOpendir(c.path), nullptr);
        EXPECT_EQ(errno, c.error) << (c.path ? c.path : "(null)");
    }
}

TEST_F(EnvTest, DirectoryListingReadsRewindsAndRefusesForeignHandles) {
    writeFile((dir_ / "a.txt").string(), "a");
    writeFile((dir_ / "b.txt").string(), "b");
    LocalDir* dir = localOpendir(dir_.c_str());
    ASSERT_NE(dir, nullptr);
    // Directory order is unspecified, so the names go into a set. Null is returned both at the end
    // and on failure; errno 0 is what marks the end.
    auto readAll = [&] {
        std::set<std::string> names;
        while (LocalDirEntry* e = localReaddir(dir)) names.insert(e->d_name);
        EXPECT_EQ(errno, 0);
        return names;
    };
    const std::set<std::string> expected = {".", "..", ".nimbo", "a.txt", "b.txt"};
    EXPECT_EQ(readAll(), expected);
    EXPECT_EQ(localRewinddir(dir), 0);
    EXPECT_EQ(readAll(), expected);
    EXPECT_EQ(localClosedir(dir), 0);

    // A zeroed block that localOpendir did not make; the three calls must refuse it with EINVAL,
    // just as they refuse null.
    alignas(LocalDirEntry) alignas(void*) unsigned char foreign[512] = {};
    LocalDir* bogus = reinterpret_cast<LocalDir*>(foreign);
    for (LocalDir* handle : {bogus, static_cast<LocalDir*>(nullptr)}) {
        errno = 0;
        EXPECT_EQ(localReaddir(handle), nullptr);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(localRewinddir(handle), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(localClosedir(handle), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST_F(EnvTest, TimeOfDayWithZoneOffset) {
    struct Case {
        const char* tz;
        int minutesWest;
    };
    // POSIX TZ strings count hours west of Greenwich as positive: EST5 is 5 * 60 = 300 minutes,
    // IST-5:30 is -(5 * 60 + 30) = -330.
    const Case cases[] = {{"UTC0", 0}, {"EST5", 300}, {"IST-5:30", -330}};
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        LocalTimeOfDay now{};
        ASSERT_EQ(localGetTimeOfDay(&now), 0);
        EXPECT_EQ(now.minutesWest, c.minutesWest) << c.tz;
        EXPECT_GE(now.microseconds, 0);
        EXPECT_LT(now.microseconds, 1000000);
        EXPECT_GT(now.seconds, 1600000000);  // a clock that runs from 1970
    }
    EXPECT_EQ(localGetTimeOfDay(nullptr), -1);
}

}  // namespace
