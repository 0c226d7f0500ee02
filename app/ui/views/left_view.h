#pragma once

#include <QTreeWidget>

#include <string>
#include <vector>

#include "platform/icons.h"
#include "services/model.h"

class CommandHandler;
class CommandRouter;
class CScanterDoc;
class QMenu;
class QMimeData;

// The collection tree: one node per collection, named by its path. Which
// children a node has comes from the document's listing of its collection,
// followed through the listing cache's signals; the selected node is the
// collection the list shows. Nothing here holds a node across a call that
// may rebuild nodes: paths are kept instead.
class CLeftView : public QTreeWidget {
    Q_OBJECT
public:
    CLeftView(CScanterDoc* doc, CommandRouter* router, const ViewIcons& icons, QWidget* parent = nullptr);
    ~CLeftView() override;

    // The handler of the tree's commands, for the context menu; the list
    // whose drags are drags of list items.
    void setCommands(CommandHandler* commands) { commands_ = commands; }
    void setListView(const QWidget* list) { list_ = list; }

    // Builds root, zone, home and the user's node after login.
    void BuildInitialNodes();
    void SelectHomeNode();
    // Reads the selected collection again (F5).
    void Refresh();
    void DeleteAllNodes();

    // The node of the collection the list shows; null when none.
    QTreeWidgetItem* selectedNode() const;
    // The node of that collection path; null when the tree has none.
    QTreeWidgetItem* nodeWithPath(const std::string& path) const;
    // The collection a node stands for (null for none).
    static nimboWinCollection* collectionOf(QTreeWidgetItem* node);
    // The child of node with that path; null when none.
    static QTreeWidgetItem* childWithPath(QTreeWidgetItem* node, const std::string& path);
    // The node the drag is over (highlighted); null when none.
    QTreeWidgetItem* dropNode() const { return dropNode_; }

    // The context menu of the selected node (caller owns it).
    QMenu* buildContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void onSelectionChanged();
    void onExpanded(QTreeWidgetItem* node);
    void onListingChanged(const std::string& path);
    void onShownCollectionChanged(const std::string& path);
    void syncChildren(QTreeWidgetItem* node, const std::vector<nimboWinCollection>& colls);
    QTreeWidgetItem* makeNode(const nimboWinCollection& coll, bool home = false) const;
    void selectQuietly(QTreeWidgetItem* node);
    void dropNodeGone(QTreeWidgetItem* node);

    bool acceptsDrag(const QDropEvent* event) const;
    void setDropNode(QTreeWidgetItem* node);
    void clearDropHighlight();
    // A drop of list items (known to come from this process's list) on the
    // collection at path: copy or move the copy buffer there.
    void dropListItems(const std::string& path, bool copy);

    CScanterDoc* doc_;
    CommandRouter* router_;
    const ViewIcons& icons_;
    QIcon collectionIcon_;
    CommandHandler* commands_ = nullptr;
    const QWidget* list_ = nullptr;
    QTreeWidgetItem* dropNode_ = nullptr;
    // Selection changes made by the view itself are not handled as clicks.
    bool quiet_ = false;
};
