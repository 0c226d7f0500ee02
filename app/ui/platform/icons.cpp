#include "platform/icons.h"

QIcon bundledIcon(const QString& name) { return QIcon(QStringLiteral(":/icons/%1.svg").arg(name)); }

QIcon themedIcon(const QString& themeName, const QString& name) {
    return QIcon::fromTheme(themeName, bundledIcon(name));
}
