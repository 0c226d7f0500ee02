/*
 * Checks three typed passwords and, when they pass, changes the password on the server and then in
 * the places where the session keeps it. OK leads to accept(), which asks inputProblem() for a
 * complaint and goes on to changePassword() only if there is none. The document's loginPassword is
 * both what the current password is checked against and what a successful change updates.
 */
#include "dialogs/change_passwd_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "document/scanter_doc.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "platform/window_status.h"
#include "services/account.h"

namespace {

const QString kCaption = QStringLiteral("Change Password Dialog");

QLineEdit* passwordEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumWidth(220);
    return edit;
}

}  // namespace

CChangePasswdDlg::CChangePasswdDlg(CScanterDoc* doc, QWidget* parent)
    : QDialog(parent), doc_(doc), current_(passwordEdit(this)), new_(passwordEdit(this)), retyped_(passwordEdit(this)) {
    setWindowTitle(kCaption);
    auto* form = new QFormLayout;
    form->addRow("Current Password:", current_);
    form->addRow("New Password:", new_);
    form->addRow("Re-type the New Password:", retyped_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CChangePasswdDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CChangePasswdDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// The order decides which complaint is shown: empty fields first, then the current password, then
// the comparison. With the right current password, "abc" and "abd" as the new ones get the last
// text.
QString CChangePasswdDlg::inputProblem() const {
    if (current_->text().isEmpty()) return "Please enter the current password!";
    if (new_->text().isEmpty()) return "Please enter the new password!";
    if (retyped_->text().isEmpty()) return "Please re-enter the new password!";
    if (current_->text().toStdString() != doc_->loginPassword) return "The input of the current password is incorrect!";
    if (new_->text() != retyped_->text()) return "The new password does not match the re-typed one!";
    return {};
}

void CChangePasswdDlg::accept() {
    const QString problem = inputProblem();
    if (!problem.isEmpty()) {
        prompts().message(this, kCaption, problem, Prompts::Icon::None);
        // Returns without closing, so the typed texts stay for correction.
        return;
    }
    changePassword();
    QDialog::accept();
}

void CChangePasswdDlg::changePassword() {
    const std::string oldPassword = current_->text().toStdString();
    const std::string newPassword = new_->text().toStdString();
    const int status = doc_->Change([&] { return nimboWinChangePassword(doc_->conn, oldPassword, newPassword); });
    if (status < 0) {
        doc_->ReportError("Change Password error: ", status, this);
        return;
    }
    // Stored only after the server has taken the change. Stored earlier, a failed change would
    // make the next check of the current password compare with one that is not in force.
    doc_->loginPassword = newPassword;
    // The transfers' own connections log in with it from now on.
    doc_->transfers.setLogin(SessionLogin(*doc_->conn, newPassword));
    const QString done = QStringLiteral("Change Password succeeded.");
    doc_->display().ShowStatus(done);
    prompts().message(this, kCaption, done, Prompts::Icon::Information);
}
