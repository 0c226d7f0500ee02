#pragma once

#include <Qt>

#include <variant>
#include <vector>

#include "services/model.h"

// A row of the object list: a collection, or one replica of a data object.
using ListRow = std::variant<nimboWinCollection, nimboWinDataobj>;

// The indices of rows in the order of column (ObjectListModel's columns):
// collections first in either direction, names naturally, sizes, replica
// numbers and statuses by value, times by their digits' values; rows equal
// by the column keep their listing's order. Column -1 gives the listing's
// order.
std::vector<int> rowOrder(const std::vector<ListRow>& rows, int column, Qt::SortOrder order);
