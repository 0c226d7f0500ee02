#include "views/left_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPalette>
#include <QScopedValueRollback>

#include <algorithm>

#include "application/scanter_app.h"
#include "document/scanter_doc.h"
#include "frame/main_frame.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "services/browse.h"
#include "services/helpers.h"
#include "services/manage.h"
#include "services/transfer.h"
#include "views/drop_data.h"
#include "platform/name_prompt.h"
#include "platform/path_text.h"
#include "views/scanter_view.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A tree node and the collection it owns.
class CollectionNode : public QTreeWidgetItem {
public:
    explicit CollectionNode(const nimboWinCollection& c) : coll(c) { setText(0, qs(c.name)); }
    nimboWinCollection coll;
};

// A node's icon: its own picture, the open picture while selected.
QIcon nodeIcon(bool home) {
    const CScanterApp& app = theApp();
    QIcon icon = home ? app.homeIcon : app.collectionIcon;
    for (int size : {16, 22, 32})
        icon.addPixmap(app.selectedIcon.pixmap(size), QIcon::Selected);
    return icon;
}

const QIcon& collectionNodeIcon() {
    static const QIcon icon = nodeIcon(false);
    return icon;
}

bool isInside(const QTreeWidgetItem* item, const QTreeWidgetItem* ancestor) {
    for (const QTreeWidgetItem* i = item; i; i = i->parent())
        if (i == ancestor) return true;
    return false;
}

nimboWinCollection makeCollection(const std::string& name, const std::string& path, bool loaded) {
    nimboWinCollection c;
    c.name = name;
    c.fullPath = path;
    c.childrenLoaded = loaded;
    return c;
}

// A copy for a new child node: unread, without the entry's own caches.
nimboWinCollection unreadCopy(const nimboWinCollection& entry) {
    nimboWinCollection c;
    c.name = entry.name;
    c.fullPath = entry.fullPath;
    c.collType = entry.collType;
    c.owner = entry.owner;
    c.info1 = entry.info1;
    c.info2 = entry.info2;
    return c;
}

template <class Vec, class Pred>
void eraseFirst(Vec& v, Pred pred) {
    auto it = std::find_if(v.begin(), v.end(), pred);
    if (it != v.end()) v.erase(it);
}

const QString kUnknownError = QStringLiteral("An unknow error occured!");

}  // namespace

CLeftView::CLeftView(CScanterDoc* doc, QWidget* parent) : QTreeWidget(parent), doc_(doc) {
    setColumnCount(1);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformRowHeights(true);
    setExpandsOnDoubleClick(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragEnabled(false);
    setTextElideMode(Qt::ElideMiddle);
    setAccessibleName("Collections");
    connect(this, &QTreeWidget::itemSelectionChanged, this, &CLeftView::onSelectionChanged);
}

CLeftView::~CLeftView() {
    QScopedValueRollback quiet(quiet_, true);
    clear();
}

CMainFrame* CLeftView::frame() const { return doc_->frame(); }

nimboWinCollection* CLeftView::collectionOf(QTreeWidgetItem* node) {
    auto* n = dynamic_cast<CollectionNode*>(node);
    return n ? &n->coll : nullptr;
}

QTreeWidgetItem* CLeftView::childWithPath(QTreeWidgetItem* node, const std::string& path) {
    if (!node) return nullptr;
    for (int i = 0; i < node->childCount(); ++i)
        if (collectionOf(node->child(i))->fullPath == path) return node->child(i);
    return nullptr;
}

QTreeWidgetItem* CLeftView::selectedNode() const { return selectedNode_; }

QTreeWidgetItem* CLeftView::nodeWithPath(const std::string& path) const {
    QTreeWidgetItem* node = topLevelItemCount() > 0 ? topLevelItem(0) : nullptr;
    while (node && collectionOf(node)->fullPath != path) {
        QTreeWidgetItem* below = nullptr;
        for (int i = 0; i < node->childCount() && !below; ++i)
            if (isSameOrBelow(path, collectionOf(node->child(i))->fullPath)) below = node->child(i);
        node = below;
    }
    return node;
}

QTreeWidgetItem* CLeftView::addNode(QTreeWidgetItem* parent, const nimboWinCollection& coll, bool home) {
    auto* node = new CollectionNode(coll);
    node->setIcon(0, home ? nodeIcon(true) : collectionNodeIcon());
    if (parent) parent->addChild(node);
    else addTopLevelItem(node);
    return node;
}

void CLeftView::BuildInitialNodes() {
    QScopedValueRollback quiet(quiet_, true);
    clear();
    selectedNode_ = dropNode_ = nullptr;
    const std::string zone = doc_->conn->clientUser.koltZone;
    const std::string user = doc_->conn->clientUser.userName;
    const nimboWinCollection zoneColl = makeCollection(zone, "/" + zone, true);
    const nimboWinCollection homeColl = makeCollection("home", "/" + zone + "/home", true);
    const nimboWinCollection userColl = makeCollection(user, doc_->homePath, false);

    QTreeWidgetItem* root = addNode(nullptr, makeCollection("/", "/", true));
    collectionOf(root)->childColls = {unreadCopy(zoneColl)};
    QTreeWidgetItem* zoneNode = addNode(root, zoneColl);
    root->setExpanded(true);
    collectionOf(zoneNode)->childColls = {unreadCopy(homeColl)};
    QTreeWidgetItem* homeNode = addNode(zoneNode, homeColl);
    zoneNode->setExpanded(true);
    collectionOf(homeNode)->childColls = {unreadCopy(userColl)};
    addNode(homeNode, userColl, true);
    homeNode->setExpanded(true);
}

void CLeftView::SelectHomeNode() {
    const QList<QTreeWidgetItem*> found = findItems(qs(doc_->conn->clientUser.userName), Qt::MatchExactly | Qt::MatchRecursive);
    for (QTreeWidgetItem* node : found) {
        if (collectionOf(node)->fullPath == doc_->homePath) {
            selectNode(node);
            return;
        }
    }
}

// --- selection and reading ---

void CLeftView::onSelectionChanged() {
    if (theApp().closing || quiet_) return;
    const QList<QTreeWidgetItem*> items = selectedItems();
    if (items.isEmpty()) {
        selectedNode_ = nullptr;
        doc_->currentCollection.clear();
        theApp().router()->updateAll();
        return;
    }
    showSelected(items.front());
}

void CLeftView::selectNode(QTreeWidgetItem* node) {
    if (!node) return;
    {
        QScopedValueRollback quiet(quiet_, true);
        setCurrentItem(node);
        scrollToItem(node);
    }
    if (!theApp().closing) showSelected(node);
}

void CLeftView::showSelected(QTreeWidgetItem* node) {
    selectedNode_ = node;
    nimboWinCollection* coll = collectionOf(node);
    doc_->currentCollection = coll->fullPath;
    frame()->ShowStatus("getting the content of collection " + coll->fullPath);
    if (coll->childrenLoaded) {
        showCachedContents(node);
    } else {
        FetchAndShow(node);
        frame()->ClearStatus();
    }
    theApp().router()->updateAll();
}

void CLeftView::showCachedContents(QTreeWidgetItem* node) {
    const nimboWinCollection* coll = collectionOf(node);
    doc_->childCollections = coll->childColls;
    doc_->childDataobjs = coll->childDataobjs;
    doc_->RefreshList();
    frame()->ClearStatus();
    showCounts();
}

void CLeftView::showCounts() {
    frame()->ShowCounts(QStringLiteral("sub-collections: %1, files: %2")
                            .arg(doc_->childCollections.size())
                            .arg(doc_->childDataobjs.size()));
}

void CLeftView::FetchChildren(QTreeWidgetItem* node) { readNode(node, ReadMode::CacheOnly); }

void CLeftView::FetchAndShow(QTreeWidgetItem* node) { readNode(node, ReadMode::AndShow); }

void CLeftView::Refresh() {
    if (selectedNode_) FetchAndShow(selectedNode_);
}

// A successful read ends with the status text it found, so that the result
// of the command that asked for it ("... finished.") stays readable.
void CLeftView::readNode(QTreeWidgetItem* start, ReadMode mode) {
    if (!start) return;
    const QString before = frame()->statusText();
    const std::string path = collectionOf(start)->fullPath;
    std::vector<nimboWinCollection> colls;
    std::vector<nimboWinDataobj> dataobjs;
    frame()->ShowStatus(QStringLiteral("getting child collections..."));
    int status = doc_->Read([&] { return nimboWinGetChildCollections(doc_->conn, path, colls); });
    if (status < 0) {
        frame()->ClearStatus();
        doc_->ReportError(qs("Get Child Collections() error for " + path), status);
        return;
    }
    frame()->ShowStatus(QStringLiteral("getting child datasets..."));
    status = doc_->Read([&] { return nimboWinGetChildDataobjs(doc_->conn, path, dataobjs); });
    if (status < 0) {
        frame()->ClearStatus();
        doc_->ReportError(qs("Get Child Datasets() error for " + path), status);
        return;
    }
    // The calls ran an event loop: the node may have been rebuilt meanwhile.
    QTreeWidgetItem* node = nodeWithPath(path);
    if (!node) {
        frame()->ShowStatus(before);
        return;
    }
    const bool show = mode == ReadMode::AndShow;
    if (show) frame()->ShowStatus(QStringLiteral("inserting new child collections..."));
    rebuildChildNodes(node, colls);
    nimboWinCollection* coll = collectionOf(node);
    coll->childrenLoaded = true;
    coll->childColls = colls;
    coll->childDataobjs = dataobjs;
    if (!show) {
        frame()->ShowStatus(before);
        return;
    }
    frame()->ShowStatus(QStringLiteral("updating list..."));
    selectedNode_ = node;
    doc_->currentCollection = path;
    doc_->childCollections = std::move(colls);
    doc_->childDataobjs = std::move(dataobjs);
    doc_->RefreshList();
    doc_->listShowsCollection = 1;
    frame()->ShowStatus(before);
    showCounts();
}

void CLeftView::rebuildChildNodes(QTreeWidgetItem* node, const std::vector<nimboWinCollection>& colls) {
    const bool selectionInside = selectedNode_ && selectedNode_ != node && isInside(selectedNode_, node);
    {
        QScopedValueRollback quiet(quiet_, true);
        if (dropNode_ && dropNode_ != node && isInside(dropNode_, node)) dropNode_ = nullptr;
        qDeleteAll(node->takeChildren());
        QList<QTreeWidgetItem*> children;
        children.reserve(static_cast<int>(colls.size()));
        const QIcon& icon = collectionNodeIcon();
        for (const nimboWinCollection& entry : colls) {
            auto* child = new CollectionNode(unreadCopy(entry));
            child->setIcon(0, icon);
            children.append(child);
        }
        node->addChildren(children);
    }
    // The selected node was below and is gone: the read node takes its place.
    if (selectionInside) {
        selectedNode_ = nullptr;
        selectNode(node);
    }
}

// --- operations of the document ---

void CLeftView::SelectChild(const std::string& path) {
    if (!selectedNode_) return;
    selectedNode_->setExpanded(true);
    selectNode(childWithPath(selectedNode_, path));
}

void CLeftView::SelectParent() {
    if (selectedNode_ && selectedNode_->parent()) selectNode(selectedNode_->parent());
}

void CLeftView::MarkChildStale(const std::string& path, bool loaded) {
    if (QTreeWidgetItem* child = childWithPath(selectedNode_, path)) collectionOf(child)->childrenLoaded = loaded;
}

void CLeftView::RemoveCachedCollection(const std::string& path) {
    if (!selectedNode_) return;
    eraseFirst(collectionOf(selectedNode_)->childColls,
               [&](const nimboWinCollection& c) { return c.fullPath == path; });
    if (QTreeWidgetItem* child = childWithPath(selectedNode_, path)) DeleteNode(child);
}

void CLeftView::RemoveCachedDataobj(const std::string& name, const std::string& parentColl, int replNum) {
    if (!selectedNode_) return;
    eraseFirst(collectionOf(selectedNode_)->childDataobjs, [&](const nimboWinDataobj& d) {
        return d.name == name && d.parentColl == parentColl && d.replNum == replNum;
    });
}

void CLeftView::RenameCachedCollection(const std::string& oldPath, const std::string& newName) {
    if (!selectedNode_) return;
    std::string parent;
    nimboWinGetParentPath(oldPath, parent);
    const std::string newPath = childPath(parent, newName);
    for (nimboWinCollection& c : collectionOf(selectedNode_)->childColls) {
        if (c.fullPath != oldPath) continue;
        c.fullPath = newPath;
        c.name = newName;
        break;
    }
    if (QTreeWidgetItem* child = childWithPath(selectedNode_, oldPath)) {
        collectionOf(child)->fullPath = newPath;
        collectionOf(child)->name = newName;
        child->setText(0, qs(newName));
        // Its descendants carry the old path.
        DeleteChildNodes(child);
    }
}

void CLeftView::RenameCachedDataobjs(const std::string& oldName, const std::string& newName) {
    if (!selectedNode_) return;
    for (nimboWinDataobj& d : collectionOf(selectedNode_)->childDataobjs)
        if (d.name == oldName) d.name = newName;
}

void CLeftView::DeleteNode(QTreeWidgetItem* node) {
    if (!node) return;
    QScopedValueRollback quiet(quiet_, true);
    if (selectedNode_ && isInside(selectedNode_, node)) selectedNode_ = nullptr;
    if (dropNode_ && isInside(dropNode_, node)) dropNode_ = nullptr;
    delete node;
}

void CLeftView::DeleteChildNodes(QTreeWidgetItem* node) {
    if (!node) return;
    while (node->childCount() > 0) DeleteNode(node->child(node->childCount() - 1));
    collectionOf(node)->childrenLoaded = false;
}

void CLeftView::DeleteAllNodes() {
    QScopedValueRollback quiet(quiet_, true);
    selectedNode_ = dropNode_ = nullptr;
    clear();
}

// --- commands ---

bool CLeftView::updateCommand(int id, bool& enabled) {
    switch (id) {
        case cmd::NewCollection:
        case cmd::Delete:
        case cmd::Rename:
        case cmd::Replicate:
        case cmd::Download:
        case cmd::UploadFiles:
        case cmd::UploadFolder:
        case cmd::AccessControl:
        case cmd::Copy:
        case cmd::CopyPath:
        case cmd::UserMetadata:
        case cmd::Refresh:
            enabled = selectedNode_ != nullptr;
            return true;
        case cmd::Paste:
            enabled = !doc_->copiedCollections.empty() || !doc_->copiedDataobjs.empty();
            return true;
        case cmd::SystemMetadata:
        case cmd::SelectAll:
            enabled = false;
            return true;
        default:
            return false;
    }
}

bool CLeftView::runCommand(int id) {
    if (!selectedNode_) return true;
    // Handlers get the path: every server call and prompt runs an event
    // loop that may rebuild nodes, so each looks its node up again after one.
    const std::string path = collectionOf(selectedNode_)->fullPath;
    switch (id) {
        case cmd::NewCollection: newCollection(path); break;
        case cmd::Delete: deleteCollection(path); break;
        case cmd::Rename: renameCollection(path); break;
        case cmd::Replicate: replicate(path); break;
        case cmd::Download: download(path); break;
        case cmd::UploadFiles: uploadFiles(path); break;
        case cmd::UploadFolder: uploadFolder(path); break;
        case cmd::AccessControl: doc_->OpenAccessDialog(path, NIMBO_WIN_COLLECTION); break;
        case cmd::Copy: copy(selectedNode_); break;
        case cmd::Paste: doc_->PasteCopy(path); break;
        case cmd::CopyPath: QApplication::clipboard()->setText(qs(path)); break;
        case cmd::UserMetadata: frame()->OpenMetadataDialog(path, NIMBO_WIN_COLLECTION); break;
        case cmd::Refresh: Refresh(); break;
        default: return false;
    }
    return true;
}

void CLeftView::newCollection(const std::string& path) {
    doc_->currentCollection = path;
    std::string name;
    if (!askCollectionName(frame(), QStringLiteral("New Collection"), name)) return;
    const std::string newPath = childPath(path, name);
    const int status = doc_->Change([&] { return nimboWinCreateCollection(doc_->conn, newPath); });
    if (status < 0) {
        doc_->ReportError(qs("mkColl() error for " + newPath), status);
        return;
    }
    QTreeWidgetItem* node = nodeWithPath(path);
    if (!node || childWithPath(node, newPath)) return;  // gone, or it existed already
    const nimboWinCollection created = makeCollection(name, newPath, false);
    addNode(node, created);
    collectionOf(node)->childColls.push_back(created);
    if (node == selectedNode_) doc_->AddChildCollection(created);
}

void CLeftView::deleteCollection(const std::string& path) {
    const QTreeWidgetItem* node = nodeWithPath(path);
    if (!node || !node->parent()) {
        prompts().message(frame(), QString(), kUnknownError, Prompts::Icon::Warning);
        return;
    }
    const std::string parentPath = collectionOf(node->parent())->fullPath;
    const QString question =
        QStringLiteral("This will delete the selected collection and its contents recursively. Are you sure?\n\n") +
        qs(path);
    if (!prompts().askYesNo(frame(), QString(), question)) return;
    const bool permanent = doc_->deletePermanently != 0;
    const int status = doc_->Change([&] { return nimboWinDeleteCollection(doc_->conn, path, permanent, true); });
    if (status < 0) {
        doc_->ReportError(qs("Delete Operation error for " + path), status);
        return;
    }
    QTreeWidgetItem* parent = nodeWithPath(parentPath);
    if (!parent) return;
    eraseFirst(collectionOf(parent)->childColls, [&](const nimboWinCollection& c) { return c.fullPath == path; });
    DeleteNode(childWithPath(parent, path));
    selectNode(parent);
}

void CLeftView::renameCollection(const std::string& oldPath) {
    std::string name;
    if (!askCollectionName(frame(), QStringLiteral("Change Collection Name"), name)) return;
    QTreeWidgetItem* node = nodeWithPath(oldPath);
    if (!node || !node->parent()) {
        prompts().message(frame(), QString(), kUnknownError, Prompts::Icon::Warning);
        return;
    }
    const std::string parentPath = collectionOf(node->parent())->fullPath;
    const std::string newPath = childPath(parentPath, name);
    const int status = doc_->Change([&] { return nimboWinRenameCollection(doc_->conn, oldPath, newPath); });
    if (status < 0) {
        doc_->ReportError(qs("Rename Coll error for " + oldPath), status);
        return;
    }
    QTreeWidgetItem* parent = nodeWithPath(parentPath);
    node = childWithPath(parent, oldPath);
    if (!node) return;
    nimboWinCollection* coll = collectionOf(node);
    coll->fullPath = newPath;
    coll->name = name;
    for (nimboWinCollection& c : collectionOf(parent)->childColls) {
        if (c.fullPath != oldPath) continue;
        c.fullPath = newPath;
        c.name = name;
        break;
    }
    DeleteChildNodes(node);
    node->setText(0, qs(name));
    FetchAndShow(node);
}

void CLeftView::replicate(const std::string& path) {
    const std::string resource = frame()->DefaultResourceOrWarn();
    if (resource.empty()) return;
    if (!prompts().askYesNo(frame(), QString(),
                            QStringLiteral("This will replicate the selected collection and its contents recursively "
                                           "into default resource. Are you sure?\n\n") +
                                qs(path)))
        return;
    const int status = doc_->Change([&] { return nimboWinReplicate(doc_->conn, {path}, resource); });
    if (status < 0) {
        doc_->ReportError(qs("replicate collection() error for " + path), status);
        return;
    }
    FetchAndShow(nodeWithPath(path));
    frame()->ShowStatus(QStringLiteral("The selected collection has been succesfully replicated!"));
}

void CLeftView::download(const std::string& path) {
    std::string folder;
    doc_->ChooseLocalFolder(folder);
    if (folder.empty()) return;
    std::string leaf;
    nimboWinGetLeafName(path, leaf);
    if (QFileInfo::exists(qs(childPath(folder, leaf))) &&
        !prompts().askYesNo(frame(), QString(), QStringLiteral("The local folder already exists. Override?")))
        return;
    frame()->StartProgress();
    int status = 0;
    {
        ScopedProgressHook hook;
        status = doc_->Change([&] { return nimboWinDownload(doc_->conn, path, folder, true, true); });
    }
    frame()->StopProgress();
    if (status != 0) {
        doc_->ReportTransferFailure(qs("Download error for " + path), status, kDownloadCancelled);
        return;
    }
    frame()->ShowStatus(QStringLiteral("Download Collection finished."));
}

void CLeftView::uploadFolder(const std::string& path) {
    nimboWinCollection created;
    if (doc_->UploadFolder(path, created) != 0) return;
    QTreeWidgetItem* node = nodeWithPath(path);
    if (!node || childWithPath(node, created.fullPath)) return;  // gone, or uploaded over an existing collection
    addNode(node, created);
    collectionOf(node)->childColls.push_back(created);
    if (doc_->listShowsCollection == 1 && node == selectedNode_) doc_->AddChildCollection(created);
}

void CLeftView::uploadFiles(const std::string& path) {
    std::vector<nimboWinDataobj> uploaded;
    if (doc_->UploadFiles(path, uploaded) != 0) return;
    QTreeWidgetItem* node = nodeWithPath(path);
    if (!node) return;
    auto& cached = collectionOf(node)->childDataobjs;
    for (const nimboWinDataobj& d : uploaded) {
        const bool known = std::any_of(cached.begin(), cached.end(), [&](const nimboWinDataobj& c) {
            return c.name == d.name && c.replNum == d.replNum;
        });
        if (known) continue;
        cached.push_back(d);
        if (doc_->listShowsCollection == 1 && node == selectedNode_) doc_->AddChildDataobj(d);
    }
}

void CLeftView::copy(QTreeWidgetItem* node) {
    doc_->copiedCollections = {*collectionOf(node)};
    doc_->copiedDataobjs.clear();
    Q_EMIT doc_->copyBufferChanged();
    theApp().router()->updateAll();
}

// --- context menu ---

QMenu* CLeftView::buildContextMenu() {
    auto* menu = new QMenu(this);
    CommandRouter* router = theApp().router();
    QMenu* newMenu = menu->addMenu(QStringLiteral("New"));
    router->contextAction(newMenu, cmd::NewCollection, QStringLiteral("Collection..."), this);
    router->contextAction(menu, cmd::Delete, QStringLiteral("Delete"), this);
    router->contextAction(menu, cmd::Rename, QStringLiteral("Rename..."), this);
    router->contextAction(menu, cmd::Replicate, QStringLiteral("Replicate"), this);
    router->contextAction(menu, cmd::Download, QStringLiteral("Download..."), this);
    QMenu* upload = menu->addMenu(QStringLiteral("Upload"));
    router->contextAction(upload, cmd::UploadFiles, QStringLiteral("Upload Files..."), this);
    router->contextAction(upload, cmd::UploadFolder, QStringLiteral("Upload a Folder..."), this);
    menu->addSeparator();
    router->contextAction(menu, cmd::CopyPath, QStringLiteral("Copy Nimbo Path to Clipboard"), this);
    menu->addSeparator();
    router->contextAction(menu, cmd::Copy, QStringLiteral("Copy"), this);
    router->contextAction(menu, cmd::Paste, QStringLiteral("Paste"), this);
    menu->addSeparator();
    router->contextAction(menu, cmd::Refresh, QStringLiteral("Refresh"), this);
    return menu;
}

void CLeftView::contextMenuEvent(QContextMenuEvent* event) {
    QTreeWidgetItem* hit = event->reason() == QContextMenuEvent::Mouse ? itemAt(event->pos()) : currentItem();
    if (hit && hit != selectedNode_) selectNode(hit);
    if (!selectedNode_) return;
    QMenu* menu = buildContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// --- drops ---

bool CLeftView::acceptsDrag(const QDropEvent* event) const {
    return !localDropPaths(event->mimeData()).isEmpty() || isOwnListDrag(event, doc_->listView());
}

namespace {

// Desktop files are always taken as a copy; list items are copied with
// Ctrl held and moved otherwise.
Qt::DropAction dropActionOf(const QDropEvent* event) {
    if (!localDropPaths(event->mimeData()).isEmpty()) return Qt::CopyAction;
    return (event->modifiers() & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
}

}  // namespace

void CLeftView::dragEnterEvent(QDragEnterEvent* event) {
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    dropNode_ = nullptr;
    event->setDropAction(dropActionOf(event));
    event->accept();
}

void CLeftView::dragMoveEvent(QDragMoveEvent* event) {
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    QTreeWidgetItem* node = itemAt(event->position().toPoint());
    if (node && node != dropNode_) setDropNode(node);
    if (!node) {
        clearDropHighlight();
        event->ignore();
        return;
    }
    event->setDropAction(dropActionOf(event));
    event->accept();
}

void CLeftView::dragLeaveEvent(QDragLeaveEvent* event) {
    clearDropHighlight();
    event->accept();
}

void CLeftView::setDropNode(QTreeWidgetItem* node) {
    clearDropHighlight();
    node->setData(0, Qt::BackgroundRole, palette().brush(QPalette::Highlight));
    node->setData(0, Qt::ForegroundRole, palette().brush(QPalette::HighlightedText));
    dropNode_ = node;
}

void CLeftView::clearDropHighlight() {
    if (dropNode_) {
        dropNode_->setData(0, Qt::BackgroundRole, QVariant());
        dropNode_->setData(0, Qt::ForegroundRole, QVariant());
    }
    dropNode_ = nullptr;
}

void CLeftView::dropEvent(QDropEvent* event) {
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    const bool desktopFiles = !localDropPaths(event->mimeData()).isEmpty();
    const bool fromList = !desktopFiles && isOwnListDrag(event, doc_->listView());
    const bool copyAction = dropActionOf(event) == Qt::CopyAction;
    clearDropHighlight();
    // Nothing is ever reported as moved: the source keeps what it has.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (!target || (!desktopFiles && !fromList)) return;
    const std::string path = collectionOf(target)->fullPath;
    if (desktopFiles) {
        if (!doc_->UploadDroppedItems(event->mimeData(), path)) return;
        readDropTarget(path);
        return;
    }
    dropListItems(path, copyAction);
}

bool CLeftView::isSelectedPath(const std::string& path) const {
    return selectedNode_ && collectionOf(selectedNode_)->fullPath == path;
}

void CLeftView::readDropTarget(const std::string& path) {
    if (isSelectedPath(path)) FetchAndShow(selectedNode_);
    else FetchChildren(nodeWithPath(path));
}

void CLeftView::dropListItems(const std::string& path, bool copyAction) {
    if (isSelectedPath(path)) {
        frame()->ShowStatus(QStringLiteral("The selected item(s) is/are already in the droped node."));
        return;
    }
    if (doc_->copiedCollections.empty() && doc_->copiedDataobjs.empty()) return;
    const QString verb = copyAction ? QStringLiteral("copy") : QStringLiteral("move");
    if (!prompts().askYesNo(frame(), QString(),
                            QStringLiteral("Are you sure you want to %1 the selected data into '%2'?")
                                .arg(verb, qs(path)))) {
        frame()->ClearStatus();
        return;
    }
    // A paste may rebuild the tree's nodes: the target is found again by path.
    if (copyAction) {
        doc_->PasteCopy(path);
        FetchChildren(nodeWithPath(path));
        return;
    }
    doc_->PasteMove(path);
    FetchChildren(nodeWithPath(path));
    if (selectedNode_) FetchAndShow(selectedNode_);
}
