/*
 * Serves collections and data objects to a view as one flat table. Data passes through three
 * stages: rows_ holds the copies in listing order, sorted_ orders their indices, and shown_ keeps
 * those that pass the filter. setRows and sort redo both index lists, setFilter only the last. Row
 * numbers taken or given by the methods are places in shown_, so each of these changes resets the
 * model and forgets the drop row.
 */
#include "views/object_list_model.h"

#include <QApplication>
#include <QPalette>

#include "core/path_text.h"
#include "services/helpers.h"

namespace {

struct ColumnInfo {
    const char* title;
    int width;
};

// One entry per value of Column, in the same order, since the column number is the index.
const ColumnInfo kColumns[ObjectListModel::ColumnCount] = {
    {"Name", 200},          {"Replica", 75},      {"Size", 75},     {"Owner", 75},
    {"Modified Time", 125}, {"Repl. Status", 75}, {"Resource", 75}, {"Resource Group", 100},
};

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ObjectListModel::ObjectListModel(const ViewIcons& icons, QObject* parent) : QAbstractItemModel(parent), icons_(icons) {}

// The column is not checked here or in columnWidth: it must be from 0 to ColumnCount - 1.
QString ObjectListModel::columnTitle(int column) { return QString::fromLatin1(kColumns[column].title); }

int ObjectListModel::columnWidth(int column) { return kColumns[column].width; }

// Pointers got earlier from collectionAt or dataobjAt are invalid after this. The filter and the
// sort column stay in force and apply to the new rows.
void ObjectListModel::setRows(const std::vector<nimboWinCollection>& colls,
                              const std::vector<nimboWinDataobj>& dataobjs) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(colls.size() + dataobjs.size());
    for (const nimboWinCollection& c : colls) rows_.emplace_back(c);
    for (const nimboWinDataobj& d : dataobjs) rows_.emplace_back(d);
    arrange();
    dropRow_ = -1;
    endResetModel();
}

void ObjectListModel::clear() {
    // Without rows there is nothing to reset, and views are not disturbed. The filter and the sort
    // choice outlive a clear.
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    sorted_.clear();
    shown_.clear();
    dropRow_ = -1;
    endResetModel();
}

// Translates a shown row to a stored one. If sorted_ is {2, 0, 1} and the filter drops row 2,
// shown_ is {0, 1}, so row 1 on screen is rows_[1].
const ObjectListModel::Row* ObjectListModel::rowAt(int row) const {
    if (row < 0 || row >= count()) return nullptr;
    return &rows_[shown_[row]];
}

const nimboWinCollection* ObjectListModel::collectionAt(int row) const {
    const Row* r = rowAt(row);
    return r ? std::get_if<nimboWinCollection>(r) : nullptr;
}

const nimboWinDataobj* ObjectListModel::dataobjAt(int row) const {
    const Row* r = rowAt(row);
    return r ? std::get_if<nimboWinDataobj>(r) : nullptr;
}

void ObjectListModel::setFilter(const QString& text) {
    // An unchanged text keeps the view's selection, which a reset would lose.
    if (text == filter_) return;
    beginResetModel();
    filter_ = text;
    // The order does not depend on the filter, so sorted_ is still good and no new sort is needed.
    applyFilter();
    dropRow_ = -1;
    endResetModel();
}

void ObjectListModel::sort(int column, Qt::SortOrder order) {
    // Refused before the reset begins. Column -1 passes, as it stands for the listing's order.
    if (column >= ColumnCount) return;
    beginResetModel();
    sortColumn_ = column;
    sortOrder_ = order;
    arrange();
    dropRow_ = -1;
    endResetModel();
}

void ObjectListModel::arrange() {
    // Holds indices into the present rows_, so it has to be rebuilt whenever the rows are
    // replaced.
    sorted_ = rowOrder(rows_, sortColumn_, sortOrder_);
    applyFilter();
}

void ObjectListModel::applyFilter() {
    shown_.clear();
    if (filter_.isEmpty()) {
        shown_ = sorted_;
        return;
    }
    // Going through sorted_ keeps the chosen order among the rows that pass.
    for (int i : sorted_) {
        const Row& row = rows_[i];
        const std::string& name = std::holds_alternative<nimboWinCollection>(row)
                                      ? std::get<nimboWinCollection>(row).name
                                      : std::get<nimboWinDataobj>(row).name;
        if (QString::fromStdString(name).contains(filter_, Qt::CaseInsensitive)) shown_.push_back(i);
    }
}

// A collection carries its full path; a data object's is joined from its parent collection and
// name.
std::string ObjectListModel::fullPathAt(int row) const {
    if (const auto* c = collectionAt(row)) return c->fullPath;
    if (const auto* d = dataobjAt(row)) return joinPath(d->parentColl, d->name);
    return {};
}

int ObjectListModel::objTypeAt(int row) const {
    if (collectionAt(row)) return NIMBO_WIN_COLLECTION;
    if (dataobjAt(row)) return NIMBO_WIN_DATAOBJ;
    return 0;
}

void ObjectListModel::setDropRow(int row) {
    if (row == dropRow_) return;
    const int old = dropRow_;
    // Stored before the signals, because views ask data() again in answer and must see the new
    // row. Going from row 2 to row 5 signals both, each over all columns, so that the old colours
    // go and the new ones appear.
    dropRow_ = row;
    if (old >= 0 && old < count()) Q_EMIT dataChanged(index(old, 0), index(old, ColumnCount - 1));
    if (row >= 0 && row < count()) Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

QModelIndex ObjectListModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= count() || column < 0 || column >= ColumnCount) return {};
    return createIndex(row, column);
}

QModelIndex ObjectListModel::parent(const QModelIndex&) const { return {}; }

// A valid parent has no rows, which keeps a tree view from looking for children.
int ObjectListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

int ObjectListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ObjectListModel::displayText(const Row& row, int column) const {
    // Collections fill the name column only; the others stay blank.
    if (const auto* c = std::get_if<nimboWinCollection>(&row)) return column == Name ? qs(c->name) : QVariant();
    const auto& d = std::get<nimboWinDataobj>(row);
    switch (column) {
        case Name: return qs(d.name);
        case Replica: return QString::number(d.replNum);
        case Size: {
            std::string text;
            nimboWinFormatSize(static_cast<double>(d.size), text);
            return qs(text);
        }
        case Owner: return qs(d.owner);
        case ModifiedTime: return qs(d.modifyTime);
        case ReplStatus: return QString::number(d.replStatus);
        case Resource: return qs(d.rescName);
        case ResourceGroup: return qs(d.rescGroup);
        default: return {};
    }
}

QVariant ObjectListModel::data(const QModelIndex& index, int role) const {
    const Row* found = index.isValid() ? rowAt(index.row()) : nullptr;
    // An index that is invalid or past the shown rows gives an empty value for every role.
    if (!found) return {};
    const Row& row = *found;
    switch (role) {
        case Qt::DisplayRole: return displayText(row, index.column());
        case Qt::ToolTipRole:
            // The whole path: the name itself may be shortened.
            if (index.column() != Name) return {};
            return QString::fromStdString(fullPathAt(index.row()));
        case Qt::DecorationRole:
            if (index.column() != Name) return {};
            return std::holds_alternative<nimboWinCollection>(row) ? icons_.collection : icons_.dataobj;
        case Qt::BackgroundRole:
            // The palette is read at each request, so a changed colour scheme is followed.
            if (index.row() == dropRow_) return QApplication::palette().brush(QPalette::Highlight);
            return {};
        case Qt::ForegroundRole:
            if (index.row() == dropRow_) return QApplication::palette().brush(QPalette::HighlightedText);
            return {};
        default: return {};
    }
}

QVariant ObjectListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::DisplayRole) return columnTitle(section);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags ObjectListModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the blank area below the rows, which takes drops as well. Among
    // the rows only collections do, while each row can be dragged.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (collectionAt(index.row())) f |= Qt::ItemIsDropEnabled;
    return f;
}
