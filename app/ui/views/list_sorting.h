#pragma once

class QTreeView;

// Sorting of the object list by a click on a column's header, the column
// and direction kept in the settings for the next start. Until a header is
// clicked the list keeps the listing's order.
void enableRememberedSorting(QTreeView* view);
