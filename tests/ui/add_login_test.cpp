/*
 * Runs the explorer binary as a separate program to store logins, then opens the settings file it
 * wrote and compares single keys. Each test passes its own temporary directory as configuration
 * home, so nothing carries over from one to the other. Within a test the runs share that
 * directory, which is how the second and third see the entries already made.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "support/server_fixture.h"

namespace {

const std::string kExplorer = std::string(NIMBO_BINARY_DIR) + "/app/ui/nimbo-explorer";

// Runs nimbo-explorer --add-login with its settings in configHome.
int addLogin(const QString& configHome, const std::vector<std::string>& args) {
    // The flag is kept beside the value because qgetenv gives an empty array for an unset variable
    // as well as for an empty one.
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", configHome.toLocal8Bit());
    std::vector<std::string> argv{kExplorer, "--add-login"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    int status = runProgram(argv, "", &output);
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", previous);
    else
        qunsetenv("XDG_CONFIG_HOME");
    return status;
}

QString settingOf(const QString& configHome, const QString& key) {
    // The path is given in full, so reading does not depend on XDG_CONFIG_HOME, which addLogin has
    // put back by now.
    QSettings settings(configHome + "/Corvane Data Lab/Nimbo.conf", QSettings::IniFormat);
    return settings.value(key).toString();
}

TEST(AddLogin, RemembersALoginWithItsResourceAndKeepsAResourceChosenSince) {
    QTemporaryDir home;
    ASSERT_EQ(addLogin(home.path(), {"alice", "127.0.0.1", "demoZone", "1247", "demoResc"}), 0);
    EXPECT_EQ(settingOf(home.path(), "History/1/Name"), "alice");
    EXPECT_EQ(settingOf(home.path(), "History/1/DefaultResource"), "demoResc");
    EXPECT_EQ(settingOf(home.path(), "History/LastLogin"), "1");

    // The same login again, as a second demo run would: the entry stays, its
    // resource too.
    ASSERT_EQ(addLogin(home.path(), {"alice", "127.0.0.1", "demoZone", "1247", "otherResc"}), 0);
    EXPECT_EQ(settingOf(home.path(), "History/Latest"), "1");
    EXPECT_EQ(settingOf(home.path(), "History/1/DefaultResource"), "demoResc");

    ASSERT_EQ(addLogin(home.path(), {"bob", "127.0.0.1", "demoZone", "1247"}), 0);
    EXPECT_EQ(settingOf(home.path(), "History/2/Name"), "bob");
    // An absent key also reads as an empty string, so this holds whether or not the key was
    // written.
    EXPECT_EQ(settingOf(home.path(), "History/2/DefaultResource"), "");
    EXPECT_EQ(settingOf(home.path(), "History/LastLogin"), "2");
}

TEST(AddLogin, WrongArgumentsAreAUsageError) {
    QTemporaryDir home;
    EXPECT_EQ(addLogin(home.path(), {"alice", "127.0.0.1"}), 2);
}

}  // namespace
