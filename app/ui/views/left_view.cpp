#include "views/left_view.h"

#include "app/scanter_doc.h"

CLeftView::CLeftView(CScanterDoc* doc, QWidget* parent) : QTreeWidget(parent), doc_(doc) {}
CLeftView::~CLeftView() = default;
void CLeftView::BuildInitialNodes() {}
void CLeftView::SelectHomeNode() {}
void CLeftView::FetchChildren(QTreeWidgetItem*) {}
void CLeftView::FetchAndShow(QTreeWidgetItem*) {}
void CLeftView::Refresh() {}
void CLeftView::SelectChild(const std::string&) {}
void CLeftView::SelectParent() {}
void CLeftView::MarkChildStale(const std::string&, bool) {}
void CLeftView::RemoveCachedCollection(const std::string&) {}
void CLeftView::RemoveCachedDataobj(const std::string&, const std::string&, int) {}
void CLeftView::RenameCachedCollection(const std::string&, const std::string&) {}
void CLeftView::RenameCachedDataobjs(const std::string&, const std::string&) {}
void CLeftView::DeleteNode(QTreeWidgetItem*) {}
void CLeftView::DeleteChildNodes(QTreeWidgetItem*) {}
void CLeftView::DeleteAllNodes() {}
QTreeWidgetItem* CLeftView::selectedNode() const { return nullptr; }
nimboWinCollection* CLeftView::collectionOf(QTreeWidgetItem*) { return nullptr; }
bool CLeftView::updateCommand(int, bool&) { return false; }
bool CLeftView::runCommand(int) { return false; }
