// main() of the journeys through real X input: the explorer runs on a
// private X display with a window manager (the xcb platform, as on a
// desktop), or, where the machine has none, offscreen with every journey
// skipped and saying why.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "platform/app_identity.h"
#include "support/private_settings.h"
#include "x11/real_input.h"
#include "x11/x_display.h"

namespace {
std::string g_unavailable;
}

const std::string& realInputUnavailable() { return g_unavailable; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    XDisplay display;
    if (display.start()) {
        qputenv("DISPLAY", display.name().c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The private display has no session bus, and a test must not talk
        // to the desktop session of whoever runs it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    } else {
        g_unavailable = "real X input is not available: " + display.why();
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    setAppIdentity();
    PrivateSettings settings;
    return RUN_ALL_TESTS();
}
