#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <vector>

#include "services/transfer_queue.h"

// The rows of the Transfers pane, one per queued job, in the order queued.
class TransferModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Direction, Size, Progress, Speed, TimeLeft, Status, ColumnCount };
    // The share done in percent under this role; -1 while not known.
    static constexpr int PercentRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    // Takes the queue's state: rows of jobs still known keep their place.
    void update(const std::vector<TransferEntry>& entries);
    const TransferEntry* entryAt(int row) const;
    int rowOf(int id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static QString directionText(TransferKind kind);
    static QString stateText(const TransferEntry& entry);
    static int percentOf(const TransferEntry& entry);

private:
    QString text(const TransferEntry& entry, int column) const;

    std::vector<TransferEntry> rows_;
};

// Draws the Progress column as a progress bar (busy while the share is not
// known).
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
