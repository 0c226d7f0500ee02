// main() of every GUI test: an offscreen QApplication with the explorer's
// settings names, and Qt's test mode so no test reads or writes a real
// profile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/app_identity.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    setAppIdentity();
    // Test mode shares one settings folder between all test processes, and
    // ctest runs them in parallel: each process gets a folder of its own.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QSettings().clear();
    return RUN_ALL_TESTS();
}
