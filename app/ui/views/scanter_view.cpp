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

#include "document/run_temp_folder.h"
#include "application/scanter_app.h"
#include "document/scanter_doc.h"
#include "dialogs/dialog_web_disp.h"
#include "frame/main_frame.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "services/helpers.h"
#include "services/manage.h"
#include "services/resources.h"
#include "services/sysmeta.h"
#include "services/transfer.h"
#include "views/drop_data.h"
#include "views/left_view.h"
#include "views/object_list_model.h"
#include "platform/name_prompt.h"
#include "platform/path_text.h"
#include "views/system_metadata_page.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }


// Full paths of rows in row order, each once (replica rows share one).
std::vector<std::string> distinctPaths(const ObjectListModel& model, const std::vector<int>& rows) {
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (int row : rows) {
        std::string path = model.fullPathAt(row);
        if (seen.insert(path).second) paths.push_back(std::move(path));
    }
    return paths;
}

// True when a download of these paths into folder would replace a local
// file or folder, or two of them would land on the same local name.
bool downloadReplaces(const std::vector<std::string>& paths, const std::string& folder) {
    std::set<std::string> leaves;
    for (const std::string& path : paths) {
        std::string leaf;
        nimboWinGetLeafName(path, leaf);
        if (!leaves.insert(leaf).second) return true;
        if (QFileInfo::exists(qs(childPath(folder, leaf)))) return true;
    }
    return false;
}

}  // namespace

CScanterView::CScanterView(CScanterDoc* doc, QWidget* parent)
    : QTreeView(parent), doc_(doc), model_(new ObjectListModel(this)) {
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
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
    header()->setSectionsClickable(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setColumnWidths();
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &CScanterView::onSelectionChanged);
    connect(model_, &QAbstractItemModel::modelReset, this, &CScanterView::onSelectionChanged);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &CScanterView::onSelectionChanged);
    connect(this, &QAbstractItemView::doubleClicked, this, &CScanterView::onDoubleClick);
}

CScanterView::~CScanterView() = default;

// The given widths, widened where this font would cut a title or a
// catalogue time.
void CScanterView::setColumnWidths() {
    const QFontMetrics metrics = fontMetrics();
    const int padding = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin) + 8;
    for (int c = 0; c < ObjectListModel::ColumnCount; ++c) {
        int width = std::max(ObjectListModel::columnWidth(c),
                             metrics.horizontalAdvance(ObjectListModel::columnTitle(c)) + padding);
        if (c == ObjectListModel::ModifiedTime)
            width = std::max(width, metrics.horizontalAdvance(QStringLiteral("0000-00-00.00:00:00")) + padding);
        header()->resizeSection(c, width);
    }
}

CMainFrame* CScanterView::frame() const { return doc_->frame(); }

void CScanterView::OnInitialUpdate() {
    if (!columnsReady_) {
        doc_->tempFolder = runTempFolder();
        columnsReady_ = true;
    }
    const ClientConn* conn = doc_->conn;
    doc_->homePath = std::string("/") + conn->clientUser.koltZone + "/home/" + conn->clientUser.userName;
    if (CLeftView* tree = doc_->leftView()) tree->BuildInitialNodes();
    frame()->show();
    frame()->ShowStatus(QStringLiteral("getting the nimbo resouces ..."));
    doc_->resourceNames.clear();
    int status = doc_->Read([&] { return nimboWinGetResources(doc_->conn, doc_->resourceNames); });
    frame()->ClearStatus();
    if (status < 0) {
        doc_->ReportError(QStringLiteral("Get Nimbo resources error "), status);
        return;
    }
    std::vector<std::string> groups;
    if (doc_->Read([&] { return nimboWinGetResourceGroups(doc_->conn, groups); }) > 0)
        doc_->resourceNames.insert(doc_->resourceNames.end(), groups.begin(), groups.end());
    frame()->FillResourceBox(doc_->resourceNames, doc_->defaultResource);
    frame()->StopProgress();
    if (CLeftView* tree = doc_->leftView()) tree->SelectHomeNode();
}

// --- rows ---

void CScanterView::FillList() {
    model_->setRows(doc_->childCollections, doc_->childDataobjs);
    widenToContents();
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

void CScanterView::AddCollectionRow(const nimboWinCollection& collection) { model_->appendCollection(collection); }

void CScanterView::AddDataobjRow(const nimboWinDataobj& dataobj) { model_->appendDataobj(dataobj); }

int CScanterView::rowCount() const { return model_->count(); }

std::vector<int> CScanterView::selectedRowNumbers() const {
    std::vector<int> rows;
    const QModelIndexList selected = selectionModel()->selectedRows();
    rows.reserve(selected.size());
    for (const QModelIndex& index : selected) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CScanterView::selectRows(const std::vector<int>& rows) {
    QItemSelection selection;
    for (int row : rows) selection.select(model_->index(row, 0), model_->index(row, ObjectListModel::ColumnCount - 1));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.empty()) selectionModel()->setCurrentIndex(model_->index(rows.front(), 0), QItemSelectionModel::NoUpdate);
}

void CScanterView::onSelectionChanged() {
    selectedCount_ = static_cast<int>(selectionModel()->selectedRows().size());
    if (CommandRouter* router = theApp().router()) router->updateAll();
}

int CScanterView::singleRow() const {
    if (selectedCount() != 1) return -1;
    const std::vector<int> rows = selectedRowNumbers();
    return rows.empty() ? -1 : rows.front();
}

bool CScanterView::singleCollection() const { return model_->collectionAt(singleRow()) != nullptr; }

void CScanterView::CopySelection() {
    const std::vector<int> rows = selectedRowNumbers();
    if (rows.empty()) return;
    doc_->copiedCollections.clear();
    doc_->copiedDataobjs.clear();
    std::set<std::string> names;
    for (int row : rows) {
        if (const nimboWinCollection* c = model_->collectionAt(row)) doc_->copiedCollections.push_back(*c);
        else if (const nimboWinDataobj* d = model_->dataobjAt(row); d && names.insert(d->name).second)
            doc_->copiedDataobjs.push_back(*d);
    }
    Q_EMIT doc_->copyBufferChanged();
    theApp().router()->updateAll();
}

// --- commands ---

bool CScanterView::updateCommand(int id, bool& enabled) {
    const int s = selectedCount();
    switch (id) {
        case cmd::Delete:
        case cmd::Download:
        case cmd::Replicate:
        case cmd::Copy:
            enabled = s >= 1;
            return true;
        case cmd::Rename:
        case cmd::CopyPath:
        case cmd::AccessControl:
        case cmd::UserMetadata:
            enabled = s == 1;
            return true;
        case cmd::Paste:
            enabled = singleCollection() && (!doc_->copiedCollections.empty() || !doc_->copiedDataobjs.empty());
            return true;
        case cmd::NewCollection:
        case cmd::UploadFolder:
        case cmd::UploadFiles:
            enabled = singleCollection();
            return true;
        case cmd::SystemMetadata:
            enabled = model_->dataobjAt(singleRow()) != nullptr;
            return true;
        case cmd::SelectAll:
        case cmd::Refresh:
            enabled = true;
            return true;
        default:
            return false;
    }
}

bool CScanterView::runCommand(int id) {
    const int row = singleRow();
    switch (id) {
        case cmd::Delete: deleteRows(); break;
        case cmd::Rename: renameRow(); break;
        case cmd::Download: download(); break;
        case cmd::NewCollection: newCollection(); break;
        case cmd::Replicate: replicate(); break;
        case cmd::AccessControl: doc_->OpenAccessDialog(model_->fullPathAt(row), model_->objTypeAt(row)); break;
        case cmd::Copy: CopySelection(); break;
        case cmd::Paste: doc_->PasteCopy(model_->fullPathAt(row)); break;
        case cmd::SelectAll: selectAll(); break;
        case cmd::Refresh: doc_->RefreshTree(); break;
        case cmd::UploadFolder: uploadFolder(); break;
        case cmd::UploadFiles: uploadFiles(); break;
        case cmd::CopyPath: copyPath(); break;
        case cmd::SystemMetadata: showSystemMetadata(); break;
        case cmd::UserMetadata: frame()->OpenMetadataDialog(model_->fullPathAt(row), model_->objTypeAt(row)); break;
        default: return false;
    }
    return true;
}

void CScanterView::deleteRows() {
    const std::vector<int> rows = selectedRowNumbers();
    if (rows.empty()) return;
    QString question = QStringLiteral(
        "This will delete selected datasets and all selected collections recursively. Are you sure?\n");
    const std::vector<std::string> paths = distinctPaths(*model_, rows);
    const size_t shown = std::min<size_t>(paths.size(), 10);
    for (size_t i = 0; i < shown; ++i) question += "\n" + qs(paths[i]);
    if (paths.size() > shown) question += QStringLiteral("\n... and %1 more").arg(paths.size() - shown);
    if (!prompts().askYesNo(frame(), QString(), question)) return;
    frame()->StartProgress();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (!deleteRow(*it)) {
            frame()->StopProgress();
            return;
        }
    }
    frame()->ShowStatus(QStringLiteral("Delete Operation finished."));
    frame()->StopProgress();
}

bool CScanterView::deleteRow(int row) {
    const bool permanent = doc_->deletePermanently != 0;
    const std::string path = model_->fullPathAt(row);
    int status = 0;
    if (const nimboWinDataobj* found = model_->dataobjAt(row)) {
        const nimboWinDataobj d = *found;
        const int replica = (permanent || !doc_->IsLastReplica(d.name)) ? d.replNum : -1;
        nimboWinShowProgress("deleting " + path + "...", -1);
        status = doc_->Change(
            [&] { return nimboWinDeleteDataobj(doc_->conn, d.name, path, replica, permanent); });
        if (status >= 0 && doc_->listShowsCollection == 1) doc_->RemoveCachedDataobj(d.name, d.parentColl, d.replNum);
    } else {
        nimboWinShowProgress("deleting collection " + path + "...", -1);
        status = doc_->Change([&] { return nimboWinDeleteCollection(doc_->conn, path, permanent, true); });
        if (status >= 0 && doc_->listShowsCollection == 1) doc_->RemoveCachedCollection(path);
    }
    if (status < 0) {
        frame()->StopProgress();
        doc_->ReportError(qs("Delete Operation error for " + path), status);
        return false;
    }
    model_->removeRowAt(row);
    return true;
}

void CScanterView::renameRow() {
    const int row = singleRow();
    if (row < 0) return;
    std::string newName;
    if (!askItemName(frame(), QStringLiteral("Change Name"),
                     QStringLiteral("The input collection or dataset name is invalid!"),
                     QStringLiteral("A collection or dataset name cannot contain '/' character(s)!"), newName))
        return;
    int status = 0;
    if (const nimboWinDataobj* found = model_->dataobjAt(row)) {
        const nimboWinDataobj d = *found;
        status = doc_->Change([&] { return nimboWinRenameDataobj(doc_->conn, d.parentColl, d.name, newName); });
        if (status == 0) {
            if (doc_->listShowsCollection == 1) doc_->RenameCachedDataobjs(d.name, newName);
            model_->renameDataobjRows(d.name, newName);
        }
    } else {
        const std::string oldPath = model_->collectionAt(row)->fullPath;
        std::string parent;
        nimboWinGetParentPath(oldPath, parent);
        const std::string newPath = childPath(parent, newName);
        status = doc_->Change([&] { return nimboWinRenameCollection(doc_->conn, oldPath, newPath); });
        if (status == 0) {
            if (doc_->listShowsCollection == 1) doc_->RenameCachedCollection(oldPath, newName);
            model_->renameCollectionRow(row, newPath, newName);
        }
    }
    if (status != 0) {
        doc_->ReportError(QStringLiteral("Rename Operation error "), status);
        return;
    }
    frame()->ShowStatus(QStringLiteral("Rename operation succeeded."));
}

void CScanterView::download() {
    const std::vector<std::string> paths = distinctPaths(*model_, selectedRowNumbers());
    if (paths.empty()) return;
    std::string folder;
    doc_->ChooseLocalFolder(folder);
    if (folder.empty()) return;
    if (downloadReplaces(paths, folder) &&
        !prompts().askYesNo(frame(), QString(),
                            QStringLiteral("Some of the selected items already exist in the local folder, or share "
                                           "a name. Override?")))
        return;
    frame()->StartProgress();
    ScopedProgressHook hook;
    for (const std::string& path : paths) {
        const int status = doc_->Change([&] { return nimboWinDownload(doc_->conn, path, folder, true, true); });
        if (status < 0) {
            frame()->StopProgress();
            doc_->ReportTransferFailure(QStringLiteral("Downlod Operation error "), status, kDownloadCancelled);
            return;
        }
    }
    frame()->ShowStatus(QStringLiteral("Downalod collection(s)/file(s) finished."));
    frame()->StopProgress();
}

void CScanterView::newCollection() {
    const nimboWinCollection* row = model_->collectionAt(singleRow());
    if (!row) return;
    const std::string parent = row->fullPath;
    std::string name;
    if (!askCollectionName(frame(), QStringLiteral("New Collection"), name)) return;
    const std::string newPath = childPath(parent, name);
    const int status = doc_->Change([&] { return nimboWinCreateCollection(doc_->conn, newPath); });
    if (status != 0) {
        doc_->ReportError(qs("mkColl() error for " + newPath), status);
        return;
    }
    // The row's tree node reads the server again when it is next selected.
    if (CLeftView* tree = doc_->leftView()) tree->MarkChildStale(parent, false);
    prompts().message(frame(), QString(), QStringLiteral("The new sub-collection is created."),
                      Prompts::Icon::Information);
}

void CScanterView::replicate() {
    const std::vector<std::string> paths = distinctPaths(*model_, selectedRowNumbers());
    if (paths.empty()) return;
    const std::string resource = frame()->DefaultResourceOrWarn();
    if (resource.empty()) return;
    if (!prompts().askYesNo(frame(), QString(),
                            QStringLiteral("This will replicate the selected collections/datasets recursively into "
                                           "default resource. Are you sure?")))
        return;
    const int status = doc_->Change([&] { return nimboWinReplicate(doc_->conn, paths, resource); });
    if (status != 0) {
        doc_->ReportError(QStringLiteral("Replaicate operation error "), status);
        return;
    }
    if (doc_->listShowsCollection == 1) doc_->RefreshTree();
}

void CScanterView::showSystemMetadata() {
    const nimboWinDataobj* found = model_->dataobjAt(singleRow());
    if (!found) return;
    const nimboWinDataobj d = *found;
    nimboWinSystemMetadata meta;
    const int status = doc_->Read([&] { return nimboWinGetSystemMetadata(doc_->conn, d.parentColl, d.name, meta); });
    if (status < 0) {
        doc_->ReportError(QStringLiteral("Query System Metadata error: "), status);
        return;
    }
    CDialogWebDisp dialog(systemMetadataPage(meta), frame());
    prompts().runDialog(dialog);
}

void CScanterView::copyPath() {
    const int row = singleRow();
    if (row >= 0) QApplication::clipboard()->setText(qs(model_->fullPathAt(row)));
}

void CScanterView::uploadFolder() {
    const nimboWinCollection* row = model_->collectionAt(singleRow());
    if (!row) return;
    const std::string path = row->fullPath;
    nimboWinCollection created;
    if (doc_->UploadFolder(path, created) == 0)
        if (CLeftView* tree = doc_->leftView()) tree->MarkChildStale(path, false);
}

void CScanterView::uploadFiles() {
    const nimboWinCollection* row = model_->collectionAt(singleRow());
    if (!row) return;
    const std::string path = row->fullPath;
    std::vector<nimboWinDataobj> uploaded;
    if (doc_->UploadFiles(path, uploaded) == 0)
        if (CLeftView* tree = doc_->leftView()) tree->MarkChildStale(path, false);
}

void CScanterView::onDoubleClick() {
    const int row = singleRow();
    if (row < 0 || doc_->listShowsCollection != 1) return;
    if (const nimboWinCollection* c = model_->collectionAt(row)) {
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
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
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
    CommandRouter* router = theApp().router();
    auto* menu = new QMenu(this);
    auto add = [&](QMenu* m, int id, const char* text) { router->contextAction(m, id, QString::fromUtf8(text), this); };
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

void CScanterView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = buildContextMenu();
    if (!menu) return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// --- drag and drop ---

void CScanterView::startDrag(Qt::DropActions) { StartDrag(); }

void CScanterView::StartDrag() {
    if (selectedCount() == 0) return;
    CopySelection();
    auto* drag = new QDrag(this);
    drag->setMimeData(listDragData());
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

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
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CScanterView::dragMoveEvent(QDragMoveEvent* event) {
    if (localDropPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    model_->setDropRow(collectionRowAt(event->position().toPoint()));
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CScanterView::dragLeaveEvent(QDragLeaveEvent* event) {
    model_->setDropRow(-1);
    event->accept();
}

void CScanterView::dropEvent(QDropEvent* event) {
    model_->setDropRow(-1);
    if (localDropPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    const int row = collectionRowAt(event->position().toPoint());
    const std::string target = row >= 0 ? model_->fullPathAt(row) : doc_->currentCollection;
    if (target.empty()) return;
    const bool uploaded = doc_->UploadDroppedItems(event->mimeData(), target);
    if (row >= 0) {
        if (uploaded)
            if (CLeftView* tree = doc_->leftView()) tree->MarkChildStale(target, false);
        return;
    }
    doc_->RefreshTree();
}
