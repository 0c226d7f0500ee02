#include "dialogs/submit_rule_dlg.h"

CSubmitNimboRuleDlg::CSubmitNimboRuleDlg(CScanterDoc* doc, QWidget* parent) : QDialog(parent), doc_(doc) {}
