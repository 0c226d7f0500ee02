#pragma once

#include <QDialog>

class CScanterDoc;

// Finds, shows and deletes the user's pending rules; the title tells which
// command opened it.
class CRuleStatusDlg : public QDialog {
    Q_OBJECT
public:
    CRuleStatusDlg(CScanterDoc* doc, const QString& title, QWidget* parent);

private:
    CScanterDoc* doc_;
};
