#include "platform/icons.h"

QIcon bundledIcon(const QString& name) { return QIcon(QStringLiteral(":/icons/%1.svg").arg(name)); }

QIcon themedIcon(const QString& themeName, const QString& name) {
    return QIcon::fromTheme(themeName, bundledIcon(name));
}

ViewIcons loadViewIcons() {
    return {themedIcon("text-x-generic", "dataobj"), themedIcon("folder", "collection"),
            themedIcon("user-home", "home"), themedIcon("folder-open", "selected")};
}
