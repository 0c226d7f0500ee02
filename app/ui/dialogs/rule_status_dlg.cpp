#include "dialogs/rule_status_dlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

#include "document/scanter_doc.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "services/rules.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Numeric ids in their order, before anything else in text order.
bool idBefore(const std::string& a, const std::string& b) {
    bool aNumber = false, bNumber = false;
    const qlonglong x = QString::fromStdString(a).toLongLong(&aNumber);
    const qlonglong y = QString::fromStdString(b).toLongLong(&bNumber);
    if (aNumber != bNumber) return aNumber;
    return aNumber ? x < y : a < b;
}

// conn is tested first because it may be null when the dialog is built.
std::string clientUserName(const CScanterDoc* doc) { return doc->conn ? doc->conn->clientUser.userName : ""; }

}  // namespace

CRuleStatusDlg::CRuleStatusDlg(CScanterDoc* doc, const QString& title, QWidget* parent)
    : QDialog(parent),
      doc_(doc),
      ruleNameEdit_(new QLineEdit(this)),
      userNameEdit_(new QLineEdit(qs(clientUserName(doc)), this)),
      findButton_(new QPushButton("Find Pending Rules", this)),
      idBox_(new QComboBox(this)),
      statusEdit_(new QPlainTextEdit(this)),
      deleteButton_(new QPushButton("Delete", this)),
      closeButton_(new QPushButton("Close", this)) {
    setWindowTitle(title);
    // A QPushButton in a dialog is an auto-default button, which Enter could press; turning this
    // off for all three goes with the empty accept().
    for (QPushButton* button : {findButton_, deleteButton_, closeButton_}) button->setAutoDefault(false);
    idBox_->setMaxVisibleItems(3);
    statusEdit_->setReadOnly(true);

    auto* query = new QGroupBox("Submit Query", this);
    auto* queryForm = new QFormLayout(query);
    queryForm->addRow("Rule Name:", ruleNameEdit_);
    queryForm->addRow("User Name:", userNameEdit_);
    queryForm->addRow(QString(), findButton_);

    auto* status = new QGroupBox("Status of Pending Rules", this);
    auto* statusForm = new QFormLayout(status);
    statusForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    statusForm->addRow("Pending Rules:", idBox_);
    statusForm->addRow("Status:", statusEdit_);
    statusForm->addRow(QString(), deleteButton_);

    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(query);
    layout->addWidget(status, 1);
    layout->addLayout(closeRow);
    resize(520, 520);

    connect(findButton_, &QPushButton::clicked, this, &CRuleStatusDlg::findRules);
    connect(deleteButton_, &QPushButton::clicked, this, &CRuleStatusDlg::deleteSelected);
    connect(closeButton_, &QPushButton::clicked, this, &CRuleStatusDlg::reject);
    connect(idBox_, &QComboBox::currentIndexChanged, this, &CRuleStatusDlg::showSelected);
}

// QDialog::accept() would close the window, so the override leaves it out.
void CRuleStatusDlg::accept() {}

// A find that returns nothing empties the lists: what they showed may be gone.
void CRuleStatusDlg::findRules() {
    const std::string ruleName = ruleNameEdit_->text().trimmed().toStdString();
    std::string userName = userNameEdit_->text().trimmed().toStdString();
    if (userName.empty()) userName = clientUserName(doc_);
    std::vector<std::string> ids, texts;
    const int status = doc_->Read([&] { return nimboWinListPendingRules(doc_->conn, userName, ruleName, ids, texts); });
    if (status < 0) {
        doc_->ReportError("Query Rule Status error: ", status, this);
        return;
    }
    ruleIds_ = std::move(ids);
    ruleStatusTexts_ = std::move(texts);
    ruleStatusTexts_.resize(ruleIds_.size());
    if (ruleIds_.empty()) {
        clearRules();
        prompts().message(this, windowTitle(), "No pending rule is found.", Prompts::Icon::None);
        return;
    }
    fillIdBox();
}

void CRuleStatusDlg::fillIdBox() {
    std::vector<size_t> order(ruleIds_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Ids are numbers: 2 comes before 10 (a collator's numeric mode is not
    // there in every locale).
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return idBefore(ruleIds_[a], ruleIds_[b]); });
    const QSignalBlocker block(idBox_);
    idBox_->clear();
    for (size_t i : order) idBox_->addItem(qs(ruleIds_[i]));
    idBox_->setCurrentIndex(0);
    showSelected();
}

// Clears only what is on screen; both callers come here with ruleIds_ already empty.
void CRuleStatusDlg::clearRules() {
    const QSignalBlocker block(idBox_);
    idBox_->clear();
    statusEdit_->clear();
}

// Looks the id up by its text because the box is sorted and the lists are not. Returns -1 when the
// box is empty or the id is not found; callers must check this before indexing.
int CRuleStatusDlg::selectedIndex() const {
    const QString id = idBox_->currentText();
    for (size_t i = 0; i < ruleIds_.size(); ++i)
        if (qs(ruleIds_[i]) == id) return static_cast<int>(i);
    return -1;
}

void CRuleStatusDlg::showSelected() {
    const int index = selectedIndex();
    // The texts end their lines with "\r\n".
    QString text = index < 0 ? QString() : qs(ruleStatusTexts_[static_cast<size_t>(index)]);
    statusEdit_->setPlainText(text.remove('\r'));
}

void CRuleStatusDlg::deleteSelected() {
    const int index = selectedIndex();
    if (index < 0) return;
    const std::string id = ruleIds_[static_cast<size_t>(index)];
    if (!prompts().askYesNo(this, windowTitle(), qs("Are you sure you want to delete rule '" + id + "'?"))) return;
    const int status = doc_->Change([&] { return nimboWinDeletePendingRule(doc_->conn, id); });
    if (status < 0) {
        doc_->ReportError("Delete Rule error: ", status, this);
        return;
    }
    ruleIds_.erase(ruleIds_.begin() + index);
    ruleStatusTexts_.erase(ruleStatusTexts_.begin() + index);
    if (ruleIds_.empty())
        clearRules();
    else
        fillIdBox();
}
