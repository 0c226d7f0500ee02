#pragma once

#include <QDialog>

class CScanterDoc;

// Submits a rule and shows what it printed.
class CSubmitNimboRuleDlg : public QDialog {
    Q_OBJECT
public:
    CSubmitNimboRuleDlg(CScanterDoc* doc, QWidget* parent);

private:
    CScanterDoc* doc_;
};
