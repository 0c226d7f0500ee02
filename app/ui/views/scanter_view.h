#pragma once

#include <QTreeView>

#include <string>
#include <vector>

#include "platform/commands.h"
#include "services/model.h"

class CScanterDoc;
class CMainFrame;
class ObjectListModel;
class QMenu;

// The object list: the selected collection's sub-collections, then its data
// objects one row per replica, in the document's order.
class CScanterView : public QTreeView, public CommandHandler {
    Q_OBJECT
public:
    CScanterView(CScanterDoc* doc, QWidget* parent = nullptr);
    ~CScanterView() override;

    // Start-up after login: columns, temporary folder, home path, initial
    // tree nodes, resources, selection of the home node.
    void OnInitialUpdate();

    void FillList();
    void ClearList();
    void AddCollectionRow(const nimboWinCollection& collection);
    void AddDataobjRow(const nimboWinDataobj& dataobj);
    void CopySelection();
    int rowCount() const;

    ObjectListModel* objectModel() const { return model_; }
    // Selected row numbers, ascending.
    std::vector<int> selectedRowNumbers() const;
    void selectRows(const std::vector<int>& rows);
    // The context menu for the current selection; null when nothing is
    // selected (caller owns it).
    QMenu* buildContextMenu();
    // Starts a drag of the selected rows (as the mouse does).
    void StartDrag();

    bool updateCommand(int id, bool& enabled) override;
    bool runCommand(int id) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CMainFrame* frame() const;
    void setColumnWidths();
    int selectedCount() const { return selectedCount_; }
    int singleRow() const;
    bool singleCollection() const;
    void onSelectionChanged();
    void widenToContents();
    void onDoubleClick();

    void deleteRows();
    bool deleteRow(int row);
    void renameRow();
    void download();
    void newCollection();
    void replicate();
    void showSystemMetadata();
    void copyPath();
    void uploadFolder();
    void uploadFiles();

    int collectionRowAt(const QPoint& pos) const;

    CScanterDoc* doc_;
    ObjectListModel* model_;
    bool columnsReady_ = false;
    int selectedCount_ = 0;
};
