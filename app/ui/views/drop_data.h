#pragma once

#include <QStringList>

class QDropEvent;
class QMimeData;
class QWidget;

// Local files and folders of a desktop drop (text/uri-list); other URLs are
// left out.
QStringList localDropPaths(const QMimeData* data);
// True for a drag that started in the given list view of this process and
// carries the private drag format.
bool isOwnListDrag(const QDropEvent* event, const QWidget* listView);
