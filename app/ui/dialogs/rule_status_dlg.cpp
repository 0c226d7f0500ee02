#include "dialogs/rule_status_dlg.h"

CRuleStatusDlg::CRuleStatusDlg(CScanterDoc* doc, const QString& title, QWidget* parent) : QDialog(parent), doc_(doc) {
    setWindowTitle(title);
}
