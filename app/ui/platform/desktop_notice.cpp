/*
 * Offers a notice to the session's notification service, then to the system tray, then to the
 * caller's fallback. Without a session bus the choice is made before showDesktopNotice returns;
 * otherwise it waits for the service's reply, so fallback may run later, from the event loop, and
 * whatever it refers to must still exist then.
 */
#include "platform/desktop_notice.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kShownMs = 8000;
// A service that has not answered by then is taken for none.
constexpr int kAnswerMs = 3000;

// False means nothing was shown and the caller must go on to the next way.
bool trayNotice(const QString& title, const QString& text, const QIcon& icon) {
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) return false;
    // One icon for the process, shown while there is news.
    static QSystemTrayIcon* tray = nullptr;
    if (!tray) {
        tray = new QSystemTrayIcon(icon, qApp);
        QObject::connect(tray, &QSystemTrayIcon::messageClicked, tray, &QSystemTrayIcon::hide);
    }
    tray->show();
    tray->showMessage(title, text, QSystemTrayIcon::Information);
    return true;
}

}  // namespace

void showDesktopNotice(const QString& title, const QString& text, const QIcon& icon,
                       const std::function<void()>& fallback) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (!trayNotice(title, text, icon)) fallback();
        return;
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // Notify's arguments are typed and go by position; 0u is the unsigned id that asks for a new
    // notification instead of replacing one.
    notify << QCoreApplication::applicationName() << 0u << QStringLiteral("nimbo-explorer") << title << text
           << QStringList() << QVariantMap() << kShownMs;
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(notify, kAnswerMs), qApp);
    QObject::connect(answer, &QDBusPendingCallWatcher::finished, qApp, [answer, title, text, icon, fallback] {
        if (answer->isError() && !trayNotice(title, text, icon)) fallback();
        // Deleted later because the watcher is still emitting finished here.
        answer->deleteLater();
    });
}
