#include "dialogs/meta_search_dlg.h"

CMetaSearchDlg::CMetaSearchDlg(CScanterDoc* doc, const std::string& path) : QDialog(nullptr), doc_(doc), path_(path) {}
void CMetaSearchDlg::setSearchPath(const std::string& path) { path_ = path; }
