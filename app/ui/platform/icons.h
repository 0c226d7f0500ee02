#pragma once

#include <QIcon>
#include <QString>

// An icon of the desktop's theme, else our own artwork of the same meaning
// (":/icons/<name>.svg").
QIcon themedIcon(const QString& themeName, const QString& name);
// Our own artwork only.
QIcon bundledIcon(const QString& name);
