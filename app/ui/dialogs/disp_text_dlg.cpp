/*
 * Puts a caption and a text into a resizable window with a single OK button; the text is set as
 * plain text, so any markup in it appears as typed characters.
 */
#include "dialogs/disp_text_dlg.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

CDispTextDlg::CDispTextDlg(const QString& caption, const QString& text, QWidget* parent)
    : QDialog(parent), edit_(new QPlainTextEdit(this)) {
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    // Read-only still lets the user select and copy the text.
    edit_->setReadOnly(true);
    edit_->setPlainText(text);
    edit_->setAccessibleName(caption);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit_, 1);
    layout->addWidget(buttons);
    resize(560, 400);
}
