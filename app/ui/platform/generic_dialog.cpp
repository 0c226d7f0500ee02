#include "platform/generic_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QVBoxLayout>

CGenericDialog::CGenericDialog(const QString& caption, QWidget* parent) : QDialog(parent), edit_(new QLineEdit(this)) {
    setWindowTitle(caption);
    edit_->setAccessibleName(caption);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CGenericDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CGenericDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit_);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

void CGenericDialog::accept() {
    value_ = edit_->text();
    QDialog::accept();
}
