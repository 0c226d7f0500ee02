#pragma once

#include <QDialog>

class QLineEdit;

// Asks for one line of text under a caption; after OK value() holds it.
class CGenericDialog : public QDialog {
    Q_OBJECT
public:
    CGenericDialog(const QString& caption, QWidget* parent);
    QString value() const { return value_; }
    QLineEdit* edit() const { return edit_; }

private:
    void accept() override;

    QLineEdit* edit_;
    QString value_;
};
