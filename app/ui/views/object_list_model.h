#pragma once

#include <QAbstractItemModel>

#include <string>
#include <vector>

#include "platform/icons.h"
#include "services/model.h"
#include "views/row_order.h"

// The rows of the object list: each row holds its own copy of a collection
// or of one replica of a data object. A flat model (no children), eight
// columns. The rows shown are those whose name holds the filter text
// (without regard to case), in the listing's order until sort is asked for
// a column; row numbers are those of the rows shown.
class ObjectListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { Name, Replica, Size, Owner, ModifiedTime, ReplStatus, Resource, ResourceGroup, ColumnCount };

    explicit ObjectListModel(const ViewIcons& icons, QObject* parent = nullptr);

    // Column titles and widths in pixels.
    static QString columnTitle(int column);
    static int columnWidth(int column);

    // Replaces every row: the collections first, then the data objects.
    void setRows(const std::vector<nimboWinCollection>& colls, const std::vector<nimboWinDataobj>& dataobjs);
    void clear();

    // Null when the row is out of range or of the other kind.
    const nimboWinCollection* collectionAt(int row) const;
    const nimboWinDataobj* dataobjAt(int row) const;
    // The row's full server path (empty for a row out of range).
    std::string fullPathAt(int row) const;
    int objTypeAt(int row) const;

    // The row drawn as the drop target; -1 for none.
    void setDropRow(int row);
    int dropRow() const { return dropRow_; }

    int count() const { return static_cast<int>(shown_.size()); }

    // Shows only the rows whose name contains text, ignoring case; an
    // empty text shows every row.
    void setFilter(const QString& text);
    const QString& filter() const { return filter_; }
    // Column -1 gives back the listing's order. Collections stay first in
    // either order; names go naturally, numbers and times by value.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    using Row = ListRow;
    QVariant displayText(const Row& row, int column) const;
    const Row* rowAt(int row) const;
    void arrange();
    void applyFilter();

    const ViewIcons& icons_;
    std::vector<Row> rows_;
    // Indices into rows_: every row in the chosen order, and those shown.
    std::vector<int> sorted_;
    std::vector<int> shown_;
    QString filter_;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    int dropRow_ = -1;
};
