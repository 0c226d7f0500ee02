#pragma once

#include <QTreeView>

#include <string>

#include "platform/commands.h"
#include "services/model.h"

class CScanterDoc;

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

    bool updateCommand(int id, bool& enabled) override;
    bool runCommand(int id) override;

private:
    CScanterDoc* doc_;
};
