/*
 * Redirects both QSettings formats to a private folder; QSettings objects made earlier are
 * unaffected.
 */
#include "support/private_settings.h"

#include <QSettings>

PrivateSettings::PrivateSettings() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
    QSettings().clear();
}
