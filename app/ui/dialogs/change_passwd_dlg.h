#pragma once

#include <QDialog>

class CScanterDoc;
class QLineEdit;

// Changes the user's password: the current one (checked against the one of
// the login) and the new one typed twice.
class CChangePasswdDlg : public QDialog {
    Q_OBJECT
public:
    explicit CChangePasswdDlg(CScanterDoc* doc, QWidget* parent = nullptr);

    QLineEdit* currentEdit() const { return current_; }
    QLineEdit* newEdit() const { return new_; }
    QLineEdit* retypedEdit() const { return retyped_; }

private:
    void accept() override;
    // The first input problem, or an empty text.
    QString inputProblem() const;
    void changePassword();

    CScanterDoc* doc_;
    QLineEdit* current_;
    QLineEdit* new_;
    QLineEdit* retyped_;
};
