#pragma once

#include <QString>
#include <QStringList>

// The drag format that marks drags out of the object list.
inline const QString kClipFormat = QStringLiteral("application/x-vexa-clipboard-format");

class QDropEvent;
class QMimeData;
class QWidget;

// Local files and folders of a desktop drop (text/uri-list); other URLs are
// left out.
QStringList localDropPaths(const QMimeData* data);
// The data of a drag out of the object list: the private drag format
// holding a mark of this process (caller owns it).
QMimeData* listDragData();
// True for a drag that started in the given list view of this process and
// carries the private drag format. Platforms that do not name the drag's
// source are recognised by the process's mark.
bool isOwnListDrag(const QDropEvent* event, const QWidget* listView);
