// main() of every GUI test: an offscreen QApplication with the explorer's
// settings names, and Qt's test mode so no test reads or writes a real
// profile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "platform/app_identity.h"
#include "support/private_settings.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nor the desktop's session bus: its notifications are not the tests'.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nimbo-test-bus");
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    setAppIdentity();
    PrivateSettings settings;
    return RUN_ALL_TESTS();
}
