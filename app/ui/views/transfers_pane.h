#pragma once

#include <QDockWidget>

#include <vector>

class CScanterDoc;
class QPushButton;
class QTimer;
class QTreeView;
class TransferModel;

// The "Transfers" pane: the jobs queued in the background with their
// progress, and per selected job Cancel (also Delete), Retry (failed or
// cancelled ones), and "Open the containing collection" (also a
// double-click), as buttons and in the right-click menu; "Clear finished"
// forgets the jobs that ended well or were cancelled. It follows the document's transfer
// list, and while jobs run it samples their progress a few times a second.
class CTransfersPane : public QDockWidget {
    Q_OBJECT
public:
    CTransfersPane(CScanterDoc* doc, QWidget* parent);

    QTreeView* view() const { return view_; }
    TransferModel* model() const { return model_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* retryButton() const { return retry_; }
    QPushButton* clearButton() const { return clear_; }
    QPushButton* openButton() const { return open_; }

    // Takes the queue's state now.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<int> selectedIds() const;
    void updateButtons();
    void cancelSelected();
    void retrySelected();
    void openContainingCollection();
    void openContextMenu(const QPoint& pos);

    CScanterDoc* doc_;
    TransferModel* model_;
    QTreeView* view_;
    QPushButton* cancel_;
    QPushButton* retry_;
    QPushButton* clear_;
    QPushButton* open_;
    QTimer* sampler_;
};
