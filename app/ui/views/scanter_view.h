#pragma once

#include <QTreeView>

#include <string>
#include <vector>

#include "platform/icons.h"
#include "services/model.h"

class CommandHandler;
class CommandRouter;
class CScanterDoc;
class ObjectListModel;
class QMenu;

// The object list: the shown collection's sub-collections, then its data
// objects one row per replica, as the document's listing of it has them.
// It follows the listing cache's signals; its commands are ListCommands.
class CScanterView : public QTreeView {
    Q_OBJECT
public:
    CScanterView(CScanterDoc* doc, CommandRouter* router, const ViewIcons& icons, QWidget* parent = nullptr);
    ~CScanterView() override;

    // The handler of the list's commands, for the context menu.
    void setCommands(CommandHandler* commands) { commands_ = commands; }
    // The handler of Restore and Empty Trash: its items are in the context
    // menu whenever it has Restore enabled.
    void setTrashCommands(CommandHandler* commands) { trashCommands_ = commands; }

    void FillList();
    void ClearList();
    // Puts the selected rows into the copy buffer.
    void CopySelection();
    int rowCount() const;

    ObjectListModel* objectModel() const { return model_; }
    // Selected row numbers, ascending.
    std::vector<int> selectedRowNumbers() const;
    void selectRows(const std::vector<int>& rows);
    int selectedCount() const { return selectedCount_; }
    // The one selected row; -1 unless exactly one is selected.
    int singleRow() const;
    bool singleCollection() const;
    // The context menu for the current selection; null when nothing is
    // selected (caller owns it).
    QMenu* buildContextMenu();
    // Starts a drag of the selected rows (as the mouse does).
    void StartDrag();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setColumnWidths();
    void addTrashItems(QMenu* menu);
    void onSelectionChanged();
    void onListingChanged(const std::string& path);
    void widenToContents();
    void onDoubleClick();
    int collectionRowAt(const QPoint& pos) const;

    CScanterDoc* doc_;
    CommandRouter* router_;
    ObjectListModel* model_;
    CommandHandler* commands_ = nullptr;
    CommandHandler* trashCommands_ = nullptr;
    int selectedCount_ = 0;
};
