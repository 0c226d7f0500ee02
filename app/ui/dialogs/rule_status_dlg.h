#pragma once

#include <QDialog>

#include <string>
#include <vector>

class CScanterDoc;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// Finds, shows and deletes the user's pending rules; the title tells which
// command opened it.
class CRuleStatusDlg : public QDialog {
    Q_OBJECT
public:
    CRuleStatusDlg(CScanterDoc* doc, const QString& title, QWidget* parent);

    const std::vector<std::string>& ruleIds() const { return ruleIds_; }
    const std::vector<std::string>& ruleStatusTexts() const { return ruleStatusTexts_; }

    // The controls, for the tests that drive the dialog as a person would.
    QLineEdit* ruleNameEdit() const { return ruleNameEdit_; }
    QLineEdit* userNameEdit() const { return userNameEdit_; }
    QPushButton* findButton() const { return findButton_; }
    QComboBox* idBox() const { return idBox_; }
    QPlainTextEdit* statusEdit() const { return statusEdit_; }
    QPushButton* deleteButton() const { return deleteButton_; }

public Q_SLOTS:
    // Enter does nothing.
    void accept() override;

private:
    void findRules();
    void deleteSelected();
    // Lists ruleIds_ in the box (numeric order) and shows the first one.
    void fillIdBox();
    void clearRules();
    // Shows the status text of the id selected in the box.
    void showSelected();
    int selectedIndex() const;

    CScanterDoc* doc_;
    std::vector<std::string> ruleIds_;
    std::vector<std::string> ruleStatusTexts_;

    QLineEdit* ruleNameEdit_;
    QLineEdit* userNameEdit_;
    QPushButton* findButton_;
    QComboBox* idBox_;
    QPlainTextEdit* statusEdit_;
    QPushButton* deleteButton_;
    QPushButton* closeButton_;
};
