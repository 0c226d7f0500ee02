#pragma once

#include <QTreeWidget>

#include <string>

#include "platform/commands.h"
#include "services/model.h"

class CScanterDoc;
class CMainFrame;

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
    // The collection a node owns (null for none).
    static nimboWinCollection* collectionOf(QTreeWidgetItem* node);

    bool updateCommand(int id, bool& enabled) override;
    bool runCommand(int id) override;

private:
    CScanterDoc* doc_;
};
