/*
 * Shows the server's collections as a tree and keeps it in step with the document, which holds the
 * listings and the current path. A click or an opened node asks the document to show or read a
 * collection; the nodes then follow its signals, onListingChanged for the children and
 * onShownCollectionChanged for the selection. While the view rebuilds nodes or follows the
 * document's selection, quiet_ is set so that this is not taken for a click. The drag handlers
 * mark the node under the pointer, and a drop ends in an upload, a copy or a move.
 */
#include "views/left_view.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QPalette>
#include <QScopedValueRollback>
#include <QTreeWidgetItemIterator>

#include <set>

#include "core/path_text.h"
#include "document/scanter_doc.h"
#include "platform/commands.h"
#include "platform/drop_data.h"
#include "platform/prompts.h"
#include "platform/window_status.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A tree node and the collection it stands for.
class CollectionNode : public QTreeWidgetItem {
public:
    explicit CollectionNode(const nimboWinCollection& c) : coll(c) { setText(0, qs(c.name)); }
    nimboWinCollection coll;
};

// A node's icon: its own picture, the open picture while selected.
QIcon nodeIcon(const ViewIcons& icons, bool home) {
    QIcon icon = home ? icons.home : icons.collection;
    // The pixmaps go to a copy of the icon and only for its Selected mode, so the shared icon set
    // and the normal picture stay as they are.
    for (int size : {16, 22, 32}) icon.addPixmap(icons.selected.pixmap(size), QIcon::Selected);
    return icon;
}

nimboWinCollection makeCollection(const std::string& name, const std::string& path) {
    nimboWinCollection c;
    c.name = name;
    c.fullPath = path;
    return c;
}

// What a node keeps of a listing's entry: who it is, not what it holds.
nimboWinCollection entryOf(const nimboWinCollection& entry) {
    nimboWinCollection c;
    c.name = entry.name;
    c.fullPath = entry.fullPath;
    c.collType = entry.collType;
    c.owner = entry.owner;
    c.info1 = entry.info1;
    c.info2 = entry.info2;
    return c;
}

}  // namespace

// The icons are kept by reference and must outlive the view. The plain collection icon is built
// once here and shared by the nodes; only the home node gets one of its own.
CLeftView::CLeftView(CScanterDoc* doc, CommandRouter* router, const ViewIcons& icons, QWidget* parent)
    : QTreeWidget(parent), doc_(doc), router_(router), icons_(icons), collectionIcon_(nodeIcon(icons, false)) {
    setColumnCount(1);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformRowHeights(true);
    setExpandsOnDoubleClick(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // The view marks the drop target itself, by colouring the node in setDropNode.
    setDropIndicatorShown(false);
    setDragEnabled(false);
    setTextElideMode(Qt::ElideMiddle);
    setAccessibleName("Collections");
    connect(this, &QTreeWidget::itemSelectionChanged, this, &CLeftView::onSelectionChanged);
    connect(this, &QTreeWidget::itemExpanded, this, &CLeftView::onExpanded);
    connect(&doc_->listings, &ListingCache::changed, this, &CLeftView::onListingChanged);
    connect(doc_, &CScanterDoc::shownCollectionChanged, this, &CLeftView::onShownCollectionChanged);
}

CLeftView::~CLeftView() {
    // Clearing the tree also clears its selection. Without the flag, onSelectionChanged would take
    // that for the user's doing and empty the document's current path.
    QScopedValueRollback quiet(quiet_, true);
    clear();
}

// The result points into the node and dies with it. Nodes of this tree come from makeNode, so code
// here that has a node uses the result without a null check.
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

// Walks down from the root, at each level into the first child whose path is the wanted one or
// lies above it. For "/z/home/ann" it passes "/", "/z" and "/z/home". Where no child leads on,
// because that part of the tree is not read yet, the walk ends with null.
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

// Goes by the document's path and not by the tree's own selection. While a click is still being
// handled the two can differ, and this gives the node of the collection shown before.
QTreeWidgetItem* CLeftView::selectedNode() const {
    return doc_->currentCollection.empty() ? nullptr : nodeWithPath(doc_->currentCollection);
}

// The new node belongs to no tree yet; the caller has to insert it. Its own children are not added
// here.
QTreeWidgetItem* CLeftView::makeNode(const nimboWinCollection& coll, bool home) const {
    auto* node = new CollectionNode(entryOf(coll));
    node->setIcon(0, home ? nodeIcon(icons_, true) : collectionIcon_);
    // Until its collection is read, a node may have children.
    if (!doc_->listings.find(coll.fullPath)) node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return node;
}

// The order matters: the tree is emptied first, so a change signal from the stores below finds no
// node to update, and the listings are stored before makeNode looks for them. With zone "z" the
// nodes are "/", "/z", "/z/home" and then homePath, which must lie below "/z/home" for
// nodeWithPath to find it.
void CLeftView::BuildInitialNodes() {
    QScopedValueRollback quiet(quiet_, true);
    clear();
    dropNode_ = nullptr;
    const std::string zone = doc_->conn->clientUser.koltZone;
    const std::string user = doc_->conn->clientUser.userName;
    const nimboWinCollection root = makeCollection("/", "/");
    const nimboWinCollection zoneColl = makeCollection(zone, "/" + zone);
    const nimboWinCollection homeColl = makeCollection("home", "/" + zone + "/home");
    const nimboWinCollection userColl = makeCollection(user, doc_->homePath);
    // The way down to the user's home counts as read: only it is shown.
    doc_->listings.store(root.fullPath, {{zoneColl}, {}});
    doc_->listings.store(zoneColl.fullPath, {{homeColl}, {}});
    doc_->listings.store(homeColl.fullPath, {{userColl}, {}});
    QTreeWidgetItem* rootNode = makeNode(root);
    addTopLevelItem(rootNode);
    QTreeWidgetItem* zoneNode = makeNode(zoneColl);
    rootNode->addChild(zoneNode);
    QTreeWidgetItem* homeNode = makeNode(homeColl);
    zoneNode->addChild(homeNode);
    // No listing is stored for the user's own collection here, so opening its node can still cause
    // a read.
    homeNode->addChild(makeNode(userColl, true));
    // A node can be expanded only once it is in the tree, so this comes last.
    for (QTreeWidgetItem* n : {rootNode, zoneNode, homeNode}) n->setExpanded(true);
}

void CLeftView::SelectHomeNode() {
    // On success the selection is left to the document's signal, which arrives in
    // onShownCollectionChanged.
    if (doc_->ShowCollection(doc_->homePath)) return;
    // Unreadable: the node is selected all the same, with an empty list.
    selectQuietly(nodeWithPath(doc_->homePath));
}

void CLeftView::Refresh() {
    // The result is not used here: new children arrive through onListingChanged. With no current
    // collection there is nothing to read.
    if (!doc_->currentCollection.empty()) doc_->ReadListing(doc_->currentCollection);
}

void CLeftView::DeleteAllNodes() {
    QScopedValueRollback quiet(quiet_, true);
    // Forgotten before clear() deletes the nodes, as the pointer would dangle otherwise.
    dropNode_ = nullptr;
    clear();
}

// --- following the document ---

void CLeftView::onSelectionChanged() {
    if (doc_->closing || quiet_) return;
    const QList<QTreeWidgetItem*> items = selectedItems();
    if (items.isEmpty()) {
        // With nothing selected there is no current collection either, so the commands are updated
        // to match.
        doc_->currentCollection.clear();
        router_->updateAll();
        return;
    }
    const std::string path = collectionOf(items.front())->fullPath;
    doc_->display().ShowStatus("getting the content of collection " + path);
    const bool shown = doc_->ShowCollection(path);
    doc_->display().ClearStatus();
    // A collection that cannot be read is not selected: the list and the
    // selection keep showing the same collection.
    if (!shown) selectQuietly(selectedNode());
    router_->updateAll();
}

void CLeftView::onExpanded(QTreeWidgetItem* node) {
    if (quiet_ || doc_->closing) return;
    // A copy of the path, because the read below can end in syncChildren, which may delete nodes.
    const std::string path = collectionOf(node)->fullPath;
    // Children are read on the first opening only; later ones find the listing in the cache until
    // it is dropped from there.
    if (!doc_->listings.find(path)) doc_->ReadListing(path);
}

// Opens the nodes above so that the selected one can be seen, but not the node itself. These
// openings are not quiet, so an ancestor without a listing is read as if the user had opened it.
// If the tree has no node for the path, the selection is cleared.
void CLeftView::onShownCollectionChanged(const std::string& path) {
    QTreeWidgetItem* node = nodeWithPath(path);
    for (QTreeWidgetItem* above = node ? node->parent() : nullptr; above; above = above->parent())
        above->setExpanded(true);
    selectQuietly(node);
}

void CLeftView::onListingChanged(const std::string& path) {
    QTreeWidgetItem* node = nodeWithPath(path);
    if (!node) return;
    const Listing* listing = doc_->listings.find(path);
    // The listing was dropped from the cache. The present children stay, and the arrow is shown so
    // that the next opening reads the collection again.
    if (!listing) {
        node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        return;
    }
    // Now the children are known, so a collection without any loses its arrow.
    node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    syncChildren(node, listing->colls);
}

// The node's children become the listing's collections, in its order. A
// child still listed keeps its node, and with it its own children and
// whether it is open.
void CLeftView::syncChildren(QTreeWidgetItem* node, const std::vector<nimboWinCollection>& colls) {
    // Deleting or moving a selected node changes the selection, which must not count as a click.
    QScopedValueRollback quiet(quiet_, true);
    std::set<std::string> listed;
    for (const nimboWinCollection& c : colls) listed.insert(c.fullPath);
    // Backwards, so that a deletion does not shift the children still to be checked.
    for (int i = node->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* child = node->child(i);
        if (listed.count(collectionOf(child)->fullPath)) continue;
        dropNodeGone(child);
        delete child;
    }
    // After step i the first i + 1 children match the listing. With A, B, C in the tree and B, D,
    // A listed, C is already gone: B moves to 0, D is inserted at 1, and A is then found at 2 and
    // stays.
    for (int i = 0; i < static_cast<int>(colls.size()); ++i) {
        QTreeWidgetItem* child = childWithPath(node, colls[i].fullPath);
        if (!child) {
            node->insertChild(i, makeNode(colls[i]));
            continue;
        }
        // With distinct paths the places before i are already settled, so the child stands at i or
        // later and taking it out does not shift place i.
        if (node->indexOfChild(child) != i) node->insertChild(i, node->takeChild(node->indexOfChild(child)));
        *collectionOf(child) = entryOf(colls[i]);
        child->setText(0, qs(colls[i].name));
    }
}

// Must run before a node is deleted. Deleting a node deletes all below it, so the drop node is
// forgotten if it is the given node or any descendant of it, found by climbing from the drop node
// to the root.
void CLeftView::dropNodeGone(QTreeWidgetItem* node) {
    for (const QTreeWidgetItem* i = dropNode_; i; i = i->parent())
        if (i == node) dropNode_ = nullptr;
}

void CLeftView::selectQuietly(QTreeWidgetItem* node) {
    QScopedValueRollback quiet(quiet_, true);
    if (!node) {
        // Only the selection goes; the tree's current item remains, and a context menu opened by
        // keyboard starts from that.
        clearSelection();
        return;
    }
    setCurrentItem(node);
    scrollToItem(node);
}

// --- context menu ---

QMenu* CLeftView::buildContextMenu() {
    // The view is the menu's parent, so a menu the caller does not delete goes with the view at
    // the latest. The entries get commands_ as it stands, which is null until setCommands has been
    // called.
    auto* menu = new QMenu(this);
    QMenu* newMenu = menu->addMenu(QStringLiteral("New"));
    router_->contextAction(newMenu, cmd::NewCollection, QStringLiteral("Collection..."), commands_);
    router_->contextAction(menu, cmd::Delete, QStringLiteral("Delete"), commands_);
    router_->contextAction(menu, cmd::Rename, QStringLiteral("Rename..."), commands_);
    router_->contextAction(menu, cmd::Replicate, QStringLiteral("Replicate"), commands_);
    router_->contextAction(menu, cmd::Download, QStringLiteral("Download..."), commands_);
    QMenu* upload = menu->addMenu(QStringLiteral("Upload"));
    router_->contextAction(upload, cmd::UploadFiles, QStringLiteral("Upload Files..."), commands_);
    router_->contextAction(upload, cmd::UploadFolder, QStringLiteral("Upload a Folder..."), commands_);
    menu->addSeparator();
    router_->contextAction(menu, cmd::CopyPath, QStringLiteral("Copy Nimbo Path to Clipboard"), commands_);
    menu->addSeparator();
    router_->contextAction(menu, cmd::Copy, QStringLiteral("Copy"), commands_);
    router_->contextAction(menu, cmd::Paste, QStringLiteral("Paste"), commands_);
    menu->addSeparator();
    router_->contextAction(menu, cmd::Refresh, QStringLiteral("Refresh"), commands_);
    return menu;
}

void CLeftView::contextMenuEvent(QContextMenuEvent* event) {
    // A menu opened by keyboard has no pointer position to go by, so the current item is used.
    QTreeWidgetItem* hit = event->reason() == QContextMenuEvent::Mouse ? itemAt(event->pos()) : currentItem();
    if (hit && hit != selectedNode()) {
        // Deliberately without quiet_. If the collection cannot be read, onSelectionChanged puts
        // the old selection back and the menu opens for that one.
        setCurrentItem(hit);  // as a click: shows the node's collection
    }
    if (!selectedNode()) return;
    QMenu* menu = buildContextMenu();
    // popup() returns at once while the menu is still open, so the menu has to delete itself on
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// --- drops ---

bool CLeftView::acceptsDrag(const QDropEvent* event) const {
    // Either kind is enough. When a drag carries both, dropEvent treats it as desktop files.
    return !localDropPaths(event->mimeData()).isEmpty() || isOwnListDrag(event, list_);
}

namespace {

// Desktop files are always taken as a copy; list items are copied with
// Ctrl held and moved otherwise.
Qt::DropAction dropActionOf(const QDropEvent* event) {
    if (!localDropPaths(event->mimeData()).isEmpty()) return Qt::CopyAction;
    return (event->modifiers() & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
}

}  // namespace

// The drag has to be accepted here for move events to follow. The base class handlers are not
// called, so the tree's built-in item drops play no part.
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
    // Colours change only when the pointer reaches another node, not on each move event.
    if (node && node != dropNode_) setDropNode(node);
    if (!node) {
        clearDropHighlight();
        event->ignore();
        return;
    }
    event->setDropAction(dropActionOf(event));
    // accept() keeps the action just set; acceptProposedAction() would put the proposed one back.
    event->accept();
}

void CLeftView::dragLeaveEvent(QDragLeaveEvent* event) {
    clearDropHighlight();
    event->accept();
}

// The former node is cleared first, so one node at a time is coloured. The colours are stored in
// the item itself and stay until clearDropHighlight replaces them with empty values, which bring
// back the default look.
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
    const bool fromList = !desktopFiles && isOwnListDrag(event, list_);
    // Read from the keys held, before the event's action is overwritten below. This value alone
    // decides later between PasteCopy and PasteMove.
    const bool copyAction = dropActionOf(event) == Qt::CopyAction;
    clearDropHighlight();
    // Nothing is ever reported as moved: the source keeps what it has.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // A drop on the blank area is accepted too, but does nothing.
    if (!target || (!desktopFiles && !fromList)) return;
    // Copied, since the upload and the read may replace the node.
    const std::string path = collectionOf(target)->fullPath;
    if (desktopFiles) {
        doc_->UploadDroppedItems(event->mimeData(), path);
        // What arrived, whether all or part of it.
        doc_->ReadListing(path);
        return;
    }
    dropListItems(path, copyAction);
}

// The items come from the document's copy buffer and not from the drop event, so the buffer must
// be filled before the drop. A drop on the collection shown ends with a status text, before the
// user is asked anything.
void CLeftView::dropListItems(const std::string& path, bool copyAction) {
    if (path == doc_->currentCollection) {
        doc_->display().ShowStatus(QStringLiteral("The selected item(s) is/are already in the droped node."));
        return;
    }
    if (doc_->copiedCollections.empty() && doc_->copiedDataobjs.empty()) return;
    const QString verb = copyAction ? QStringLiteral("copy") : QStringLiteral("move");
    if (!prompts().askYesNo(
            doc_->window(), QString(),
            QStringLiteral("Are you sure you want to %1 the selected data into '%2'?").arg(verb, qs(path)))) {
        doc_->display().ClearStatus();
        return;
    }
    if (copyAction)
        doc_->PasteCopy(path);
    else
        doc_->PasteMove(path);
}
