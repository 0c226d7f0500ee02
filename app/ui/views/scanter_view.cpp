/*
 * Shows the document's current listing and turns mouse, keyboard and drag input into document
 * calls. A change of the shown collection, or of its cached listing, leads to FillList, which
 * hands the listing to the model; selection changes, model resets and row removals lead to
 * onSelectionChanged, which renews the cached selection count and the command states. Opening,
 * copying, the context menu and dragging out start from that selection, while a drop takes its
 * target from the row under the pointer or else from the current collection.
 */
#include "views/scanter_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QStyle>

#include <algorithm>
#include <set>

#include "document/scanter_doc.h"
#include "platform/commands.h"
#include "platform/drop_data.h"
#include "platform/window_status.h"
#include "views/list_sorting.h"
#include "views/object_list_model.h"

CScanterView::CScanterView(CScanterDoc* doc, CommandRouter* router, const ViewIcons& icons, QWidget* parent)
    : QTreeView(parent), doc_(doc), router_(router), model_(new ObjectListModel(icons, this)) {
    // setModel gives the view its selection model and the header its columns, so it must come
    // before setColumnWidths and before the connection to selectionModel() below.
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setTextElideMode(Qt::ElideMiddle);
    setAccessibleName("Contents of the collection");
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setColumnWidths();
    enableRememberedSorting(this);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &CScanterView::onSelectionChanged);
    // A reset clears the selection without a selectionChanged signal, so without this connection
    // the cached count would go stale.
    connect(model_, &QAbstractItemModel::modelReset, this, &CScanterView::onSelectionChanged);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &CScanterView::onSelectionChanged);
    connect(this, &QAbstractItemView::doubleClicked, this, &CScanterView::onDoubleClick);
    connect(&doc_->listings, &ListingCache::changed, this, &CScanterView::onListingChanged);
    connect(doc_, &CScanterDoc::shownCollectionChanged, this, &CScanterView::FillList);
}

CScanterView::~CScanterView() = default;

// The given widths, widened where this font would cut a title or a
// catalogue time.
void CScanterView::setColumnWidths() {
    const QFontMetrics metrics = fontMetrics();
    // The header margin on both sides plus 8 pixels: a margin of 4 gives 16.
    const int padding = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin) + 8;
    for (int c = 0; c < ObjectListModel::ColumnCount; ++c) {
        int width = std::max(ObjectListModel::columnWidth(c),
                             metrics.horizontalAdvance(ObjectListModel::columnTitle(c)) + padding);
        // A sample in the layout of a catalogue time is measured, so the width does not depend on
        // rows being loaded.
        if (c == ObjectListModel::ModifiedTime)
            width = std::max(width, metrics.horizontalAdvance(QStringLiteral("0000-00-00.00:00:00")) + padding);
        header()->resizeSection(c, width);
    }
}

// --- rows ---

void CScanterView::onListingChanged(const std::string& path) {
    // A change to another path leaves the rows, and with them the selection, alone.
    if (path == doc_->currentCollection) FillList();
}

void CScanterView::FillList() {
    const Listing& shown = doc_->shown();
    model_->setRows(shown.colls, shown.dataobjs);
    // Comes after setRows because the size hints are measured on the rows the model now holds.
    widenToContents();
    doc_->display().ShowCounts(
        QStringLiteral("sub-collections: %1, files: %2").arg(shown.colls.size()).arg(shown.dataobjs.size()));
}

// Owner and resource names are short words: their columns grow to show
// them whole (never shrink, so a width the user chose stays).
void CScanterView::widenToContents() {
    for (int c : {int(ObjectListModel::Owner), int(ObjectListModel::Resource), int(ObjectListModel::ResourceGroup)}) {
        const int wanted = sizeHintForColumn(c);
        if (wanted > header()->sectionSize(c)) header()->resizeSection(c, wanted);
    }
}

void CScanterView::ClearList() { model_->clear(); }

int CScanterView::rowCount() const { return model_->count(); }

std::vector<int> CScanterView::selectedRowNumbers() const {
    std::vector<int> rows;
    const QModelIndexList selected = selectionModel()->selectedRows();
    rows.reserve(selected.size());
    for (const QModelIndex& index : selected) rows.push_back(index.row());
    // selectedRows() promises no order, so the numbers are sorted: rows picked as 5, then 2 come
    // back as 2, 5.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Replaces the selection in one select() call, so listeners hear of one change and not one per
// row. The first given row becomes current with NoUpdate, which moves the focus frame without
// touching the selection. An empty list clears the selection and leaves the current row as it was.
void CScanterView::selectRows(const std::vector<int>& rows) {
    QItemSelection selection;
    for (int row : rows) selection.select(model_->index(row, 0), model_->index(row, ObjectListModel::ColumnCount - 1));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.empty()) selectionModel()->setCurrentIndex(model_->index(rows.front(), 0), QItemSelectionModel::NoUpdate);
}

void CScanterView::onSelectionChanged() {
    // selectedCount() reads this cached number, so it must be set before the router has the
    // commands renew their state.
    selectedCount_ = static_cast<int>(selectionModel()->selectedRows().size());
    router_->updateAll();
}

int CScanterView::singleRow() const {
    if (selectedCount() != 1) return -1;
    const std::vector<int> rows = selectedRowNumbers();
    // The count is cached while the rows are read afresh, so the list is tested again before
    // front() is called.
    return rows.empty() ? -1 : rows.front();
}

// With none or several rows selected this asks for row -1 and counts on a null answer.
bool CScanterView::singleCollection() const { return model_->collectionAt(singleRow()) != nullptr; }

// Replaces the copy buffer; with nothing selected the earlier contents stay. Replicas of one data
// object are separate rows with the same name, so the name set lets only the topmost through: with
// two replicas of a.dat selected, one a.dat is copied. The signal goes out once, after both lists
// are complete.
void CScanterView::CopySelection() {
    const std::vector<int> rows = selectedRowNumbers();
    if (rows.empty()) return;
    doc_->copiedCollections.clear();
    doc_->copiedDataobjs.clear();
    std::set<std::string> names;
    for (int row : rows) {
        if (const nimboWinCollection* c = model_->collectionAt(row))
            doc_->copiedCollections.push_back(*c);
        else if (const nimboWinDataobj* d = model_->dataobjAt(row); d && names.insert(d->name).second)
            doc_->copiedDataobjs.push_back(*d);
    }
    Q_EMIT doc_->copyBufferChanged();
}

// Works on the selection and not on the clicked index, so keyPressEvent can call it too. Nothing
// happens unless exactly one row is selected and listShowsCollection is 1.
void CScanterView::onDoubleClick() {
    const int row = singleRow();
    if (row < 0 || doc_->listShowsCollection != 1) return;
    if (const nimboWinCollection* c = model_->collectionAt(row)) {
        // Opening can refill the list while the call runs, which would leave the pointer into the
        // model dangling, so what is needed is copied out first; the data object below is treated
        // the same way.
        const std::string path = c->fullPath;
        doc_->OpenSubCollection(path);
    } else if (const nimboWinDataobj* d = model_->dataobjAt(row)) {
        const nimboWinDataobj copy = *d;
        doc_->DownloadAndOpen(copy.parentColl, copy.name);
    }
}

// Enter opens the selected row as a double-click does; with nothing
// selected, the row with the focus frame.
void CScanterView::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The Enter key of the keypad carries KeypadModifier, so that one is masked out. Enter with
    // Ctrl, Shift or Alt goes on to the base class.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Selecting runs onSelectionChanged at once, so the count is already 1 when onDoubleClick
        // asks for the single row.
        if (selectedCount() == 0 && currentIndex().isValid()) selectRows({currentIndex().row()});
        onDoubleClick();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// --- context menu ---

QMenu* CScanterView::buildContextMenu() {
    const int s = selectedCount();
    if (s == 0) return nullptr;
    auto* menu = new QMenu(this);
    auto add = [&](QMenu* m, int id, const char* text) {
        router_->contextAction(m, id, QString::fromUtf8(text), commands_);
    };
    addTrashItems(menu);
    // With several rows the items that need one target, such as Rename, Metadata and Paste, are
    // left out, and the menu ends here.
    if (s > 1) {
        add(menu, cmd::Delete, "Delete");
        add(menu, cmd::Replicate, "Replicate");
        add(menu, cmd::Download, "Download...");
        menu->addSeparator();
        add(menu, cmd::Copy, "Copy");
        menu->addSeparator();
        add(menu, cmd::SelectAll, "Select All");
        menu->addSeparator();
        add(menu, cmd::Refresh, "Refresh");
        return menu;
    }
    const bool collection = singleCollection();
    QMenu* metadata = menu->addMenu(QStringLiteral("Metadata"));
    add(metadata, cmd::SystemMetadata, "System Metadata ...");
    add(metadata, cmd::UserMetadata, "User Metadata ...");
    add(menu, cmd::Delete, "Delete");
    add(menu, cmd::Rename, "Rename...");
    add(menu, cmd::Replicate, "Replicate");
    add(menu, cmd::Download, "Download...");
    // Only a collection can receive files, so a data object's menu has no Upload.
    if (collection) {
        QMenu* upload = menu->addMenu(QStringLiteral("Upload"));
        add(upload, cmd::UploadFiles, "Upload files...");
        add(upload, cmd::UploadFolder, "Upload a Folder");
    }
    menu->addSeparator();
    add(menu, cmd::CopyPath, "Copy Nimbo Path to Clipboard");
    menu->addSeparator();
    add(menu, cmd::Copy, "Copy");
    add(menu, cmd::Paste, "Paste");
    menu->addSeparator();
    add(menu, cmd::SelectAll, "Select All");
    menu->addSeparator();
    add(menu, cmd::Refresh, "Refresh");
    return menu;
}

// Adds both items or neither: Empty Trash also depends on Restore being enabled. The tests run
// left to right, so a handler that was not set is never called, and restorable counts only after
// updateCommand has returned true.
void CScanterView::addTrashItems(QMenu* menu) {
    bool restorable = false;
    if (!trashCommands_ || !trashCommands_->updateCommand(cmd::Restore, restorable) || !restorable) return;
    router_->contextAction(menu, cmd::Restore, QStringLiteral("Restore"), trashCommands_);
    router_->contextAction(menu, cmd::EmptyTrash, QStringLiteral("Empty Trash..."), trashCommands_);
    menu->addSeparator();
}

void CScanterView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = buildContextMenu();
    if (!menu) return;
    // popup() returns at once while the menu is still open, so the menu has to delete itself when
    // it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// --- drag and drop ---

void CScanterView::startDrag(Qt::DropActions) { StartDrag(); }

void CScanterView::StartDrag() {
    if (selectedCount() == 0) return;
    // Dragging therefore also replaces the copy buffer, just as the Copy command would.
    CopySelection();
    auto* drag = new QDrag(this);
    drag->setMimeData(listDragData());
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

// Gives -1 over a data object as well as over empty space, where indexAt returns an invalid index
// whose row is -1.
int CScanterView::collectionRowAt(const QPoint& pos) const {
    const int row = indexAt(pos).row();
    return model_->collectionAt(row) ? row : -1;
}

void CScanterView::dragEnterEvent(QDragEnterEvent* event) {
    if (localDropPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    model_->setDropRow(-1);
    // Fixed to copy even when the source proposes a move, since a source told of a move may delete
    // its files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CScanterView::dragMoveEvent(QDragMoveEvent* event) {
    if (localDropPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    // Marks the collection under the pointer; over anything else the -1 takes the mark away.
    model_->setDropRow(collectionRowAt(event->position().toPoint()));
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CScanterView::dragLeaveEvent(QDragLeaveEvent* event) {
    model_->setDropRow(-1);
    event->accept();
}

void CScanterView::dropEvent(QDropEvent* event) {
    // The mark goes first, so it is gone on each of the early returns below too.
    model_->setDropRow(-1);
    if (localDropPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    const int row = collectionRowAt(event->position().toPoint());
    // Dropped on the collection row /z/a, the files go to /z/a; dropped on a data object or empty
    // space while /z is shown, they go to /z. The path is held as a copy, so it stays valid if the
    // rows change during the upload call.
    const std::string target = row >= 0 ? model_->fullPathAt(row) : doc_->currentCollection;
    if (target.empty()) return;
    doc_->UploadDroppedItems(event->mimeData(), target);
    // What arrived, whether all or part: a row's collection is read when
    // next shown, the shown one at once.
    if (row >= 0)
        doc_->listings.drop(target);
    else
        doc_->ReadListing(target);
}
