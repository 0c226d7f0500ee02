#include "views/scanter_view.h"

#include "app/scanter_doc.h"

CScanterView::CScanterView(CScanterDoc* doc, QWidget* parent) : QTreeView(parent), doc_(doc) {}
CScanterView::~CScanterView() = default;
void CScanterView::OnInitialUpdate() {}
void CScanterView::FillList() {}
void CScanterView::ClearList() {}
void CScanterView::AddCollectionRow(const nimboWinCollection&) {}
void CScanterView::AddDataobjRow(const nimboWinDataobj&) {}
void CScanterView::CopySelection() {}
int CScanterView::rowCount() const { return 0; }
bool CScanterView::updateCommand(int, bool&) { return false; }
bool CScanterView::runCommand(int) { return false; }
