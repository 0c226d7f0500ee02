#pragma once

#include <QIcon>
#include <QString>

// A notification of the desktop (a balloon of the system tray), for news
// that comes while the user works on: false where the desktop has no place
// for one, so that the caller tells it another way.
bool showDesktopNotice(const QString& title, const QString& text, const QIcon& icon);
