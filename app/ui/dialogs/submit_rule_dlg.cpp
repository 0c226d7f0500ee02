#include "dialogs/submit_rule_dlg.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

#include "core/records.h"
#include "dialogs/disp_text_dlg.h"
#include "dialogs/rule_file.h"
#include "document/scanter_doc.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "services/rules.h"

namespace {

// The longest rule text a request carries.
constexpr size_t kRuleLimit = META_STR_LEN - 1;

void tell(QWidget* parent, const QString& text) {
    prompts().message(parent, "Submit an Nimbo Rule Dialog", text, Prompts::Icon::None);
}

std::string trimmed(const QPlainTextEdit* edit) { return edit->toPlainText().trimmed().toStdString(); }

QPlainTextEdit* ruleTextEdit(QWidget* parent) {
    auto* edit = new QPlainTextEdit(parent);
    // Tab moves to the next control instead of putting a tab character into the text.
    edit->setTabChangesFocus(true);
    return edit;
}

}  // namespace

CSubmitNimboRuleDlg::CSubmitNimboRuleDlg(CScanterDoc* doc, QWidget* parent)
    : QDialog(parent),
      doc_(doc),
      ruleEdit_(ruleTextEdit(this)),
      inputEdit_(ruleTextEdit(this)),
      outputEdit_(ruleTextEdit(this)),
      importButton_(new QPushButton("Import...", this)),
      submitButton_(new QPushButton("Submit", this)),
      closeButton_(new QPushButton("Close", this)) {
    setWindowTitle("Submit an Nimbo Rule Dialog");
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    // Leaves Submit as the button that Enter presses. Inside the text boxes Enter still starts a
    // new line.
    importButton_->setAutoDefault(false);
    closeButton_->setAutoDefault(false);
    submitButton_->setDefault(true);

    auto* grid = new QGridLayout(this);
    const std::pair<const char*, QPlainTextEdit*> rows[] = {
        {"Rule:", ruleEdit_}, {"Input Parameters:", inputEdit_}, {"Output Parameters:", outputEdit_}};
    for (int row = 0; row < 3; ++row) {
        auto* label = new QLabel(rows[row].first, this);
        label->setBuddy(rows[row].second);
        grid->addWidget(label, row, 0, Qt::AlignTop);
        grid->addWidget(rows[row].second, row, 1);
    }
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(submitButton_);
    buttons->addWidget(closeButton_);
    buttons->addStretch(1);
    buttons->addWidget(importButton_);
    grid->addLayout(buttons, 0, 2, 3, 1);
    grid->setRowStretch(0, 2);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(1, 1);
    resize(640, 380);

    connect(submitButton_, &QPushButton::clicked, this, &CSubmitNimboRuleDlg::submit);
    connect(closeButton_, &QPushButton::clicked, this, &CSubmitNimboRuleDlg::reject);
    connect(importButton_, &QPushButton::clicked, this, &CSubmitNimboRuleDlg::importRuleFile);
}

// Does not call QDialog::accept(), which would close the dialog.
void CSubmitNimboRuleDlg::accept() { submit(); }

void CSubmitNimboRuleDlg::submit() {
    const std::string rule = trimmed(ruleEdit_);
    if (rule.empty()) {
        tell(this, "Please enter a rule.");
        return;
    }
    const std::string input = trimmed(inputEdit_);
    std::string output = trimmed(outputEdit_);
    if (output.empty()) output = "null";
    if (std::count(rule.begin(), rule.end(), '|') != 3) {
        tell(this, "The rule has syntax error!");
        return;
    }
    std::string result;
    const int status = doc_->Change([&] { return nimboWinExecRule(doc_->conn, rule, input, output, result); });
    if (status < 0) {
        doc_->ReportError("Execute Rule error: ", status, this);
        return;
    }
    if (result.empty()) {
        tell(this, "The rule was submitted to Nimbo system.");
        return;
    }
    CDispTextDlg shown("Results of Excuting the Rule", QString::fromStdString(result), this);
    prompts().runDialog(shown);
}

// Whole lines only: a line longer than a rule may be is refused, never
// spread over the other boxes.
void CSubmitNimboRuleDlg::importRuleFile() {
    const QStringList chosen = prompts().chooseFiles(this, "Select a Rule File", doc_->StartFolder());
    if (chosen.isEmpty()) return;
    const QString& path = chosen.front();
    doc_->RememberFolder(QFileInfo(path).absolutePath());
    const RuleFile file = readRuleFile(path.toStdString(), kRuleLimit);
    switch (file.error) {
        case RuleFile::Error::CannotOpen: tell(this, "Failed to open file '" + path + "' for read!"); return;
        case RuleFile::Error::CannotRead: tell(this, "Reading '" + path + "' failed!"); return;
        case RuleFile::Error::LineTooLong:
            tell(this, QString("Line %1 of '%2' is longer than %3 characters; nothing was imported.")
                           .arg(file.tooLongLine)
                           .arg(path)
                           .arg(kRuleLimit));
            return;
        case RuleFile::Error::None: break;
    }
    QPlainTextEdit* boxes[] = {ruleEdit_, inputEdit_, outputEdit_};
    for (size_t i = 0; i < std::size(boxes); ++i)
        boxes[i]->setPlainText(i < file.lines.size() ? QString::fromStdString(file.lines[i]) : QString());
}
