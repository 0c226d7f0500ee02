#include "dialogs/preference_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "document/scanter_doc.h"
#include "platform/profile.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "services/account.h"

namespace {

const QString kCaption = QStringLiteral("User Preference Dialog");

// Adding a widget to the layout also makes box its parent. The two delete radio buttons thus
// become siblings in one box, which is what makes Qt treat them as mutually exclusive.
QGroupBox* group(const QString& title, QWidget* parent, std::initializer_list<QWidget*> widgets) {
    auto* box = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(box);
    for (QWidget* w : widgets) layout->addWidget(w);
    return box;
}

}  // namespace

CPreferenceDlg::CPreferenceDlg(CScanterDoc* doc, QWidget* parent)
    : QDialog(parent),
      doc_(doc),
      overwriteUpload_(new QCheckBox("Always override existing objects when uploading local file(s)/folder", this)),
      deleteIntoTrash_(new QRadioButton("Delete data/collection into trash area first", this)),
      deletePermanently_(new QRadioButton("Delete data/collection permanently", this)),
      cleanTrash_(new QPushButton("Clean Trash", this)),
      overwritePaste_(new QCheckBox("Always override existing objects", this)),
      background_(new QCheckBox("Run transfers in the background", this)),
      atOnce_(new QSpinBox(this)) {
    setWindowTitle(kCaption);
    overwriteUpload_->setChecked(doc_->overwriteOnUpload == 1);
    overwritePaste_->setChecked(doc_->overwriteOnPaste == 1);
    (doc_->deletePermanently == 1 ? deletePermanently_ : deleteIntoTrash_)->setChecked(true);
    cleanTrash_->setAutoDefault(false);
    background_->setChecked(doc_->backgroundTransfers);
    atOnce_->setRange(1, TransferQueue::kMaxSlots);
    atOnce_->setValue(doc_->transfersAtOnce);
    atOnce_->setEnabled(doc_->backgroundTransfers);
    connect(background_, &QCheckBox::toggled, atOnce_, &QSpinBox::setEnabled);
    auto* atOnceRow = new QWidget(this);
    auto* atOnceLayout = new QHBoxLayout(atOnceRow);
    atOnceLayout->setContentsMargins(0, 0, 0, 0);
    auto* atOnceLabel = new QLabel("Transfers at once:", atOnceRow);
    atOnceLabel->setBuddy(atOnce_);
    atOnceLayout->addWidget(atOnceLabel);
    atOnceLayout->addWidget(atOnce_);
    atOnceLayout->addStretch(1);

    auto* trashRow = new QWidget(this);
    auto* trashLayout = new QHBoxLayout(trashRow);
    trashLayout->setContentsMargins(0, 0, 0, 0);
    trashLayout->addStretch(1);
    trashLayout->addWidget(cleanTrash_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPreferenceDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPreferenceDlg::reject);
    connect(cleanTrash_, &QPushButton::clicked, this, &CPreferenceDlg::cleanTrash);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group("Upload Local File(s)/Folder", this, {overwriteUpload_}));
    layout->addWidget(group("Delete Nimbo Objects", this, {deleteIntoTrash_, deletePermanently_, trashRow}));
    layout->addWidget(group("Paste Buffered Nimbo data (via Copy operation)", this, {overwritePaste_}));
    layout->addWidget(group("Transfers", this, {background_, atOnceRow}));
    layout->addWidget(buttons);
}

void CPreferenceDlg::accept() {
    doc_->overwriteOnUpload = overwriteUpload_->isChecked() ? 1 : 0;
    doc_->overwriteOnPaste = overwritePaste_->isChecked() ? 1 : 0;
    doc_->deletePermanently = deletePermanently_->isChecked() ? 1 : 0;
    doc_->backgroundTransfers = background_->isChecked();
    doc_->transfersAtOnce = atOnce_->value();
    doc_->transfers.setSlots(doc_->transfersAtOnce);
    transferSettings::setBackground(doc_->backgroundTransfers);
    transferSettings::setAtOnce(doc_->transfersAtOnce);
    QDialog::accept();
}

void CPreferenceDlg::cleanTrash() {
    if (!prompts().askYesNo(this, kCaption, "Are you sure you want to permanently delete data in trash area?")) return;
    const int status = doc_->Change([this] { return nimboWinCleanTrash(doc_->conn); });
    if (status < 0) {
        doc_->ReportError("Cleaning Trash error:", status, this);
        return;
    }
    prompts().message(this, kCaption, "Files/collections in trash area are cleaned!", Prompts::Icon::Information);
}
