#pragma once

#include <QDialog>

class QPlainTextEdit;

// Shows a long text read-only under a caption.
class CDispTextDlg : public QDialog {
    Q_OBJECT
public:
    CDispTextDlg(const QString& caption, const QString& text, QWidget* parent);
    QPlainTextEdit* edit() const { return edit_; }

private:
    QPlainTextEdit* edit_;
};
