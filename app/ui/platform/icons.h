#pragma once

#include <QIcon>
#include <QString>

// An icon of the desktop's theme, else our own artwork of the same meaning
// (":/icons/<name>.svg").
QIcon themedIcon(const QString& themeName, const QString& name);
// Our own artwork only.
QIcon bundledIcon(const QString& name);

// The icons of the views: a data object, a collection, the home collection,
// and the open picture of a selected collection.
struct ViewIcons {
    QIcon dataobj;
    QIcon collection;
    QIcon home;
    QIcon selected;
};
// The theme's icons of those meanings, else our own.
ViewIcons loadViewIcons();
