#pragma once

#include <QDialog>

class CScanterDoc;
class QPlainTextEdit;
class QPushButton;

// Submits a rule and shows what it printed.
class CSubmitNimboRuleDlg : public QDialog {
    Q_OBJECT
public:
    CSubmitNimboRuleDlg(CScanterDoc* doc, QWidget* parent);

    // The controls, for the tests that drive the dialog as a person would.
    QPlainTextEdit* ruleEdit() const { return ruleEdit_; }
    QPlainTextEdit* inputEdit() const { return inputEdit_; }
    QPlainTextEdit* outputEdit() const { return outputEdit_; }
    QPushButton* importButton() const { return importButton_; }
    QPushButton* submitButton() const { return submitButton_; }

public Q_SLOTS:
    // Enter submits; the dialog stays open.
    void accept() override;

private:
    void submit();
    void importRuleFile();

    CScanterDoc* doc_;
    QPlainTextEdit* ruleEdit_;
    QPlainTextEdit* inputEdit_;
    QPlainTextEdit* outputEdit_;
    QPushButton* importButton_;
    QPushButton* submitButton_;
    QPushButton* closeButton_;
};
