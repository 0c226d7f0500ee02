#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/scanter_app.h"
#include "core/log.h"
#include "platform/app_identity.h"

namespace {

bool wantsVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) return true;
    return false;
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Without a platform named, Qt needs an X or Wayland display.
bool displayNamed() { return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"); }

[[noreturn]] void noDisplay(const char* reason) {
    std::fprintf(stderr, "nimbo-explorer: cannot open a display (%s); run it in a desktop session\n", reason);
    std::_Exit(1);
}

// Qt ends the process after a fatal message, such as a display it cannot
// connect to; end it with one clear line and status 1 instead.
void startupMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) noDisplay(qPrintable(message.section('\n', 0, 0).trimmed()));
    if (type != QtDebugMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

int main(int argc, char** argv) {
    if (wantsVersion(argc, argv)) {
        std::printf("nimbo-explorer %s\n", NIMBO_VERSION);
        return 0;
    }
    if (!displayNamed()) noDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
    setLogVerbosity(LOG_ERROR);
    QtMessageHandler previous = qInstallMessageHandler(startupMessages);
    QApplication qapp(argc, argv);
    qInstallMessageHandler(previous);
    setAppIdentity();
    QApplication::setApplicationDisplayName("Nimbo Explorer");
    CScanterApp app;
    if (!app.InitInstance()) return 0;
    return qapp.exec();
}
