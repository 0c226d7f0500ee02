/*
 * Sorts the object list without moving a row: rowOrder fills a vector with the row numbers 0 to
 * n-1 and sorts those numbers by the rows they stand for. Its comparison puts collections ahead of
 * data objects, then asks compareRows, which tries the column through compareDataobjs when both
 * rows are data objects and falls back to the name when the column ties.
 */
#include "views/row_order.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "views/natural_order.h"
#include "views/object_list_model.h"

namespace {

template <typename T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Catalogue times of one form have one length and sort as texts; texts of
// other lengths compare their digits by value.
int compareTimes(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return naturalCompare(a, b);
    const int c = a.compare(b);
    // compare() promises only a sign, so this narrows it to -1, 0 or 1.
    return (c > 0) - (c < 0);
}

const std::string& nameOf(const ListRow& row) {
    if (const auto* c = std::get_if<nimboWinCollection>(&row)) return c->name;
    return std::get<nimboWinDataobj>(row).name;
}

// Two data objects by one column.
int compareDataobjs(const nimboWinDataobj& a, const nimboWinDataobj& b, int column) {
    switch (column) {
        case ObjectListModel::Replica: return threeWay(a.replNum, b.replNum);
        case ObjectListModel::Size: return threeWay(a.size, b.size);
        case ObjectListModel::Owner: return naturalCompare(a.owner, b.owner);
        case ObjectListModel::ModifiedTime: return compareTimes(a.modifyTime, b.modifyTime);
        case ObjectListModel::ReplStatus: return threeWay(a.replStatus, b.replStatus);
        case ObjectListModel::Resource: return naturalCompare(a.rescName, b.rescName);
        case ObjectListModel::ResourceGroup: return naturalCompare(a.rescGroup, b.rescGroup);
        // A column without a case ties, which sends compareRows on to the names.
        default: return 0;
    }
}

// Rows of the same kind by column; collections have only a name.
int compareRows(const ListRow& a, const ListRow& b, int column) {
    const auto* da = std::get_if<nimboWinDataobj>(&a);
    const auto* db = std::get_if<nimboWinDataobj>(&b);
    if (column != ObjectListModel::Name && da && db)
        if (const int c = compareDataobjs(*da, *db, column)) return c;
    return naturalCompare(nameOf(a), nameOf(b));
}

}  // namespace

std::vector<int> rowOrder(const std::vector<ListRow>& rows, int column, Qt::SortOrder order) {
    std::vector<int> indices(rows.size());
    std::iota(indices.begin(), indices.end(), 0);
    if (column < 0) return indices;
    const bool descending = order == Qt::DescendingOrder;
    // Stable, so rows that tie in both column and name keep their listing order. Descending flips
    // the test instead of reversing the result, so this holds in both directions.
    std::stable_sort(indices.begin(), indices.end(), [&](int i, int j) {
        const bool ci = std::holds_alternative<nimboWinCollection>(rows[i]);
        const bool cj = std::holds_alternative<nimboWinCollection>(rows[j]);
        // Decided before the direction is looked at, so collections stay on top in descending
        // order too.
        if (ci != cj) return ci;
        const int c = compareRows(rows[i], rows[j], column);
        return descending ? c > 0 : c < 0;
    });
    return indices;
}
