#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "application/scanter_app.h"
#include "core/log.h"
#include "platform/app_identity.h"
#include "platform/profile.h"

namespace {

const char* const kUsage =
    "usage: nimbo-explorer [--version | --add-login NAME HOST ZONE PORT [RESOURCE]]\n"
    "  --add-login  remember a login (and, for a new one, its default resource) in the\n"
    "               history and open the next login with it\n";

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

// Messages of the platform's start-up, held back until it is known whether
// it failed.
QStringList g_startupNotes;

// Qt ends the process after a fatal message, such as a display it cannot
// connect to; end it with one clear line and status 1 instead, naming the
// first thing that went wrong.
void startupMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        const QString first = g_startupNotes.isEmpty() ? message : g_startupNotes.front();
        noDisplay(qPrintable(first.section('\n', 0, 0).trimmed()));
    }
    if (type != QtDebugMsg) g_startupNotes << message;
}

// Needs no display: only the settings are written.
int addLogin(int argc, char** argv) {
    QCoreApplication core(argc, argv);
    setAppIdentity();
    const int n = loginHistory::remember({argv[2], argv[3], argv[4], argv[5], {}});
    // A resource the user chose since stays.
    if (argc == 7 && loginHistory::entry(n).defaultResource.isEmpty())
        loginHistory::setDefaultResource(n, QString::fromLocal8Bit(argv[6]));
    return 0;
}

int runExplorer(int argc, char** argv) {
    if (!displayNamed()) noDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
    setLogVerbosity(LOG_ERROR);
    QtMessageHandler previous = qInstallMessageHandler(startupMessages);
    QApplication qapp(argc, argv);
    qInstallMessageHandler(previous);
    for (const QString& note : g_startupNotes) std::fprintf(stderr, "%s\n", qPrintable(note));
    setAppIdentity();
    QApplication::setApplicationDisplayName("Nimbo Explorer");
    CScanterApp app;
    if (!app.InitInstance()) return 0;
    return qapp.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("nimbo-explorer %s\n", NIMBO_VERSION);
        return 0;
    }
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "--add-login") == 0) return addLogin(argc, argv);
    if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return runExplorer(argc, argv);
}
