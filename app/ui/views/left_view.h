#pragma once

#include <QTreeWidget>

#include <string>

#include "platform/commands.h"
#include "services/model.h"

class CScanterDoc;
class CMainFrame;
class QMenu;
class QMimeData;

// The collection tree: one node per collection, each owning a
// nimboWinCollection that caches the collection's contents once read.
class CLeftView : public QTreeWidget, public CommandHandler {
    Q_OBJECT
public:
    CLeftView(CScanterDoc* doc, QWidget* parent = nullptr);
    ~CLeftView() override;

    // Builds root, zone, home and the user's node after login.
    void BuildInitialNodes();
    void SelectHomeNode();

    // Reads the node's contents into its cache and rebuilds its child nodes;
    // FetchAndShow also lists them. A failed read changes nothing.
    void FetchChildren(QTreeWidgetItem* node);
    void FetchAndShow(QTreeWidgetItem* node);
    void Refresh();
    void SelectChild(const std::string& path);
    void SelectParent();
    void MarkChildStale(const std::string& path, bool loaded);
    void RemoveCachedCollection(const std::string& path);
    void RemoveCachedDataobj(const std::string& name, const std::string& parentColl, int replNum);
    void RenameCachedCollection(const std::string& oldPath, const std::string& newName);
    void RenameCachedDataobjs(const std::string& oldName, const std::string& newName);
    void DeleteNode(QTreeWidgetItem* node);
    void DeleteChildNodes(QTreeWidgetItem* node);
    void DeleteAllNodes();

    QTreeWidgetItem* selectedNode() const;
    // The node of that collection path; null when the tree has none. Nodes
    // are rebuilt by reads, so callers keep paths across calls, not nodes.
    QTreeWidgetItem* nodeWithPath(const std::string& path) const;
    // The collection a node owns (null for none).
    static nimboWinCollection* collectionOf(QTreeWidgetItem* node);
    // The child of node with that path; null when none.
    static QTreeWidgetItem* childWithPath(QTreeWidgetItem* node, const std::string& path);
    // The node the drag is over (highlighted); null when none.
    QTreeWidgetItem* dropNode() const { return dropNode_; }

    // The context menu of the selected node (caller owns it).
    QMenu* buildContextMenu();

    bool updateCommand(int id, bool& enabled) override;
    bool runCommand(int id) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    enum class ReadMode { CacheOnly, AndShow };
    void onSelectionChanged();
    void showSelected(QTreeWidgetItem* node);
    void readNode(QTreeWidgetItem* node, ReadMode mode);
    void showCachedContents(QTreeWidgetItem* node);
    void rebuildChildNodes(QTreeWidgetItem* node, const std::vector<nimboWinCollection>& colls);
    QTreeWidgetItem* addNode(QTreeWidgetItem* parent, const nimboWinCollection& coll, bool home = false);
    void selectNode(QTreeWidgetItem* node);
    void showCounts();
    CMainFrame* frame() const;

    void newCollection(const std::string& path);
    void deleteCollection(const std::string& path);
    void renameCollection(const std::string& path);
    void replicate(const std::string& path);
    void download(const std::string& path);
    void uploadFolder(const std::string& path);
    void uploadFiles(const std::string& path);
    void copy(QTreeWidgetItem* node);

    bool acceptsDrag(const QDropEvent* event) const;
    void setDropNode(QTreeWidgetItem* node);
    void clearDropHighlight();
    bool isSelectedPath(const std::string& path) const;
    // Reads the collection a drop went into again (and lists it when shown).
    void readDropTarget(const std::string& path);
    // A drop of list items (known to come from this process's list) on the
    // collection at path: copy or move the copy buffer there.
    void dropListItems(const std::string& path, bool copy);

    CScanterDoc* doc_;
    QTreeWidgetItem* selectedNode_ = nullptr;
    QTreeWidgetItem* dropNode_ = nullptr;
    // Selection changes made by the view itself are not handled as clicks.
    bool quiet_ = false;
};
