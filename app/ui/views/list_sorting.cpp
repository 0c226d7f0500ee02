/*
 * Restores the list's sort column and direction from the settings and saves each later change. The
 * view needs its model first, since without columns no stored column counts as known.
 */
#include "views/list_sorting.h"

#include <QHeaderView>
#include <QSettings>
#include <QTreeView>

namespace {

const char* const kColumnKey = "MainWindow/ListSortColumn";
const char* const kOrderKey = "MainWindow/ListSortOrder";

}  // namespace

void enableRememberedSorting(QTreeView* view) {
    QHeaderView* header = view->header();
    const QSettings settings;
    const int column = settings.value(kColumnKey, -1).toInt();
    const auto order = settings.value(kOrderKey, 0).toInt() == 1 ? Qt::DescendingOrder : Qt::AscendingOrder;
    const bool known = column >= 0 && column < header->count();
    // Set before sorting is enabled, as that sorts at once by the indicator. The connection comes
    // last, so restoring is not saved back.
    header->setSortIndicator(known ? column : -1, order);
    view->setSortingEnabled(true);
    QObject::connect(header, &QHeaderView::sortIndicatorChanged, view, [](int section, Qt::SortOrder chosen) {
        QSettings settings;
        settings.setValue(kColumnKey, section);
        settings.setValue(kOrderKey, chosen == Qt::DescendingOrder ? 1 : 0);
    });
}
