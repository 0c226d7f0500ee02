#pragma once

#include <QIcon>
#include <QString>

#include <functional>

// Tells the user of news that comes while they work on: a notification of
// the desktop's notification service where the session has one, else a
// balloon of the system tray; where neither exists, or the service refuses,
// fallback runs so that the caller tells the news its own way. Never waits
// for the desktop: the service's answer comes later.
void showDesktopNotice(const QString& title, const QString& text, const QIcon& icon,
                       const std::function<void()>& fallback);
