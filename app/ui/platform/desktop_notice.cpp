#include "platform/desktop_notice.h"

#include <QApplication>
#include <QSystemTrayIcon>

bool showDesktopNotice(const QString& title, const QString& text, const QIcon& icon) {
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
