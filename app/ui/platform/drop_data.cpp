/*
 * Extracts local paths from dropped data, and marks the object list's drags so that a drop can
 * tell them from foreign ones.
 */
#include "platform/drop_data.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QUuid>
#include <QWidget>

QStringList localDropPaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    return paths;
}

namespace {

const QByteArray& processMark() {
    // Random and made once, so a second running explorer has a different mark.
    static const QByteArray mark = "nimbo " + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    return mark;
}

}  // namespace

QMimeData* listDragData() {
    auto* data = new QMimeData;
    data->setData(kClipFormat, processMark());
    return data;
}

bool isOwnListDrag(const QDropEvent* event, const QWidget* listView) {
    if (!listView || !event->mimeData() || !event->mimeData()->hasFormat(kClipFormat)) return false;
    const QObject* source = event->source();
    // Without a source widget only the mark can tell, and it proves the process, not which list
    // the drag came from.
    if (!source) return event->mimeData()->data(kClipFormat) == processMark();
    // The source may be a child of the list, so its parents are searched too.
    for (const QObject* o = source; o; o = o->parent())
        if (o == listView) return true;
    return false;
}
