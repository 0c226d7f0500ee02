/*
 * Collects name, host, zone, port and password, opens a connection and logs in with them, and
 * keeps a list of earlier logins to fill the boxes from. Three things run in step: history entry
 * n, counted from 1, is row n - 1 of historyList_ and item n - 1 of loginLabels. onConnect()
 * copies the boxes into the public text fields, and only after a successful login does it set
 * connection, look the login up in the history and close with OK.
 */
#include "dialogs/login.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdlib>

#include "core/conn.h"
#include "core/login.h"
#include "core/zone_hosts.h"
#include "document/scanter_doc.h"
#include "platform/icons.h"
#include "platform/profile.h"
#include "platform/prompts.h"
#include "platform/server_call.h"

namespace {

const QString kCaption = QStringLiteral("Nimbo Login");
const QString kWebAddress = QStringLiteral("https://nimbo.corvane-data-lab.example/");

QComboBox* historyBox(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::InsertAlphabetically);
    box->setMinimumContentsLength(16);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return box;
}

// Selects text in the box, adding it in sorted place when it is not there.
void selectInBox(QComboBox* box, const QString& text) {
    // Texts that differ only in case are separate items, but the place of a new one ignores case:
    // with "alpha" and "Gamma" in the box, "Beta" is inserted at index 1.
    int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        index = 0;
        while (index < box->count() && QString::compare(box->itemText(index), text, Qt::CaseInsensitive) < 0) ++index;
        box->insertItem(index, text);
    }
    box->setCurrentIndex(index);
    box->setEditText(text);
}

QString boxText(const QComboBox* box) { return box->currentText(); }

// The leading decimal number of the text, as typed ports are read; 0 (which
// no server listens on) for text that is not a number or not a TCP port,
// so that a port such as 66783 never reaches another service on 1247.
int portNumber(const QString& text) {
    const std::string digits = text.trimmed().toStdString();
    char* end = nullptr;
    // strtol() reports an overflow through errno but never clears it, so an older error would turn
    // a good port into 0.
    errno = 0;
    const long value = std::strtol(digits.c_str(), &end, 10);
    // strtol() stops at the first character that is no digit, so "1247x" gives 1247 and "abc"
    // gives 0. Cut to 16 bits, 66783 would become 66783 - 65536 = 1247.
    if (errno != 0 || value < 0 || value > 65535) return 0;
    return static_cast<int>(value);
}

}  // namespace

CLogin::CLogin(QWidget* parent) : QDialog(parent) {
    setWindowTitle(kCaption);
    setWindowIcon(bundledIcon("nimbo-explorer"));
    buildWidgets();
    // Comes after buildWidgets(), whose boxes and list it fills, and before the connections, so
    // that filling them does not run the handlers.
    loadHistory();
    // Both signals are needed: the selection follows the keyboard, while a click on the row
    // already selected refills boxes edited since. A click that moves the selection runs the
    // handler twice, with the same result.
    connect(historyList_, &QTreeWidget::itemClicked, this, &CLogin::onHistoryClicked);
    connect(historyList_, &QTreeWidget::itemSelectionChanged, this, &CLogin::onHistoryClicked);
    connect(addButton_, &QPushButton::clicked, this, &CLogin::onAdd);
    connect(removeButton_, &QPushButton::clicked, this, &CLogin::onRemove);
    connect(previousBox_, &QCheckBox::clicked, this, &CLogin::UpdatePreviousLogins);
    connect(connectButton_, &QPushButton::clicked, this, &CLogin::onConnect);
    connect(cancelButton_, &QPushButton::clicked, this, &CLogin::reject);
}

void CLogin::buildWidgets() {
    nameBox_ = historyBox(this);
    hostBox_ = historyBox(this);
    zoneBox_ = historyBox(this);
    portBox_ = historyBox(this);
    passwordEdit_ = new QLineEdit(this);
    passwordEdit_->setEchoMode(QLineEdit::Password);
    connectButton_ = new QPushButton("Connect!", this);
    cancelButton_ = new QPushButton("Cancel", this);
    addButton_ = new QPushButton("Add  >>", this);
    removeButton_ = new QPushButton("Remove", this);
    demoButton_ = new QPushButton("Demo!", this);
    demoButton_->setEnabled(false);
    // Enter is to mean Connect; an auto-default button would take that role over when it gets the
    // focus.
    for (QPushButton* b : {cancelButton_, addButton_, removeButton_, demoButton_}) b->setAutoDefault(false);
    connectButton_->setDefault(true);
    previousBox_ = new QCheckBox("Previous Logins:", this);

    historyList_ = new QTreeWidget(this);
    historyList_->setColumnCount(4);
    historyList_->setHeaderLabels({"Name", "Zone", "Server Host", "Port"});
    historyList_->setRootIsDecorated(false);
    historyList_->setSelectionMode(QAbstractItemView::SingleSelection);
    historyList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    historyList_->setAllColumnsShowFocus(true);
    historyList_->setAccessibleName("Previous logins");
    const int widths[] = {75, 75, 110, 75};
    for (int column = 0; column < 4; ++column) historyList_->setColumnWidth(column, widths[column]);
    historyList_->setMinimumWidth(75 + 75 + 110 + 75 + 8);

    auto* fields = new QGridLayout;
    const QString labels[] = {"Name", "Host", "Zone", "Port"};
    QComboBox* boxes[] = {nameBox_, hostBox_, zoneBox_, portBox_};
    for (int row = 0; row < 4; ++row) {
        auto* label = new QLabel(labels[row], this);
        label->setBuddy(boxes[row]);
        fields->addWidget(label, row, 0);
        fields->addWidget(boxes[row], row, 1);
    }
    auto* prompt = new QLabel("To login, enter the password for the selected connection", this);
    prompt->setWordWrap(true);
    prompt->setBuddy(passwordEdit_);
    fields->addWidget(prompt, 4, 0, 1, 2);
    fields->addWidget(passwordEdit_, 5, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(connectButton_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(demoButton_);

    auto* left = new QVBoxLayout;
    left->addLayout(fields);
    left->addLayout(buttons);
    left->addStretch(1);

    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    middle->addWidget(addButton_);
    middle->addWidget(removeButton_);
    middle->addStretch(1);

    auto* right = new QVBoxLayout;
    right->addWidget(previousBox_, 0, Qt::AlignTop);
    right->addWidget(historyList_, 1);

    auto* top = new QHBoxLayout;
    top->addLayout(left, 0);
    top->addLayout(middle);
    top->addLayout(right, 1);

    auto* logo = new QLabel(this);
    logo->setPixmap(bundledIcon("nimbo-explorer").pixmap(32, 32));
    auto* site = new QLabel(kWebAddress, this);
    site->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* footer = new QHBoxLayout;
    footer->addWidget(logo);
    footer->addWidget(site, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(footer);
}

void CLogin::loadHistory() {
    const int latest = loginHistory::latest();
    // Each entry passes through the boxes as well, which leaves its values in their drop-down
    // lists.
    for (int n = 1; n <= latest; ++n) LoadHistoryEntry(n, true);
    int used = loginHistory::lastLogin();
    // With no last login remembered, the last entry is used. A remembered number above latest(),
    // say 5 with 3 entries, selects no row, and the boxes keep entry 3, the last one loaded above.
    if (used == 0 && latest > 0) used = latest;
    if (used > 0 && used <= latest) {
        // The row highlighted is the profile filled in: Remove removes that one.
        {
            const QSignalBlocker quiet(historyList_);
            historyList_->setCurrentItem(historyList_->topLevelItem(used - 1));
        }
        LoadHistoryEntry(used, false);
        // Everything but the password is filled in: Enter connects.
        passwordEdit_->setFocus(Qt::OtherFocusReason);
    }
    previousBox_->setChecked(loginHistory::showPreviousLogins());
    // setChecked() does not emit clicked(), so the list and its buttons are shown or hidden by
    // this direct call.
    UpdatePreviousLogins();
}

void CLogin::LoadHistoryEntry(int n, bool addRow) {
    // Numbers outside 1 to latest() are ignored, so onRemove() may ask for an entry beyond the
    // last.
    if (n < 1 || n > loginHistory::latest()) return;
    const LoginProfile profile = loginHistory::entry(n);
    selectInBox(nameBox_, profile.name);
    selectInBox(hostBox_, profile.host);
    selectInBox(zoneBox_, profile.zone);
    selectInBox(portBox_, profile.port);
    if (!addRow) return;
    loginLabels.append(profile.label());
    insertHistoryRow(n - 1, profile);
}

void CLogin::insertHistoryRow(int position, const LoginProfile& profile) {
    auto* item = new QTreeWidgetItem({profile.name, profile.zone, profile.host, profile.port});
    // Qt ignores an insertion beyond the end; held to the row count, such a position appends the
    // row instead.
    historyList_->insertTopLevelItem(std::min(position, historyList_->topLevelItemCount()), item);
}

void CLogin::UpdatePreviousLogins() {
    const bool show = previousBox_->isChecked();
    for (QWidget* w :
         {static_cast<QWidget*>(historyList_), static_cast<QWidget*>(addButton_), static_cast<QWidget*>(removeButton_)})
        w->setVisible(show);
    // The dialog takes the room the history needs, and gives it back.
    if (isVisible()) adjustSize();
    loginHistory::setShowPreviousLogins(show);
}

LoginProfile CLogin::typedProfile() const {
    return {boxText(nameBox_), boxText(hostBox_), boxText(zoneBox_), boxText(portBox_), {}};
}

void CLogin::onHistoryClicked() {
    const QList<QTreeWidgetItem*> selected = historyList_->selectedItems();
    if (selected.size() != 1) return;
    LoadHistoryEntry(historyList_->indexOfTopLevelItem(selected.front()) + 1, false);
}

void CLogin::onAdd() {
    const LoginProfile profile = typedProfile();
    // A second profile with the same label could never be found by matchHistory(), which takes the
    // first match.
    if (loginLabels.contains(profile.label())) return;
    const int n = loginHistory::append(profile);
    insertHistoryRow(n - 1, profile);
    loginLabels.append(profile.label());
}

void CLogin::onRemove() {
    const QList<QTreeWidgetItem*> selected = historyList_->selectedItems();
    if (selected.isEmpty()) return;
    if (!prompts().askYesNo(this, kCaption, "Do you want to delete the selected login data?")) return;
    const int row = historyList_->indexOfTopLevelItem(selected.front());
    if (loginHistory::latest() == 0) return;
    loginHistory::remove(row + 1);
    {
        // Taking out the current row makes the tree select a neighbour. Blocked, that cannot
        // refill the boxes halfway, while the rows and the stored entries disagree.
        const QSignalBlocker quiet(historyList_);
        delete historyList_->takeTopLevelItem(row);
    }
    if (row < loginLabels.size()) loginLabels.removeAt(row);
    // The next entry moves up into the freed number: after entry 2 of 3 is removed, the boxes show
    // the former entry 3.
    LoadHistoryEntry(row + 1, false);
}

bool CLogin::anyFieldEmpty() const {
    return passwordEdit_->text().isEmpty() || boxText(zoneBox_).isEmpty() || boxText(hostBox_).isEmpty() ||
           boxText(nameBox_).isEmpty() || boxText(portBox_).isEmpty();
}

void CLogin::takeFields() {
    nameText = boxText(nameBox_);
    hostText = boxText(hostBox_);
    zoneText = boxText(zoneBox_);
    portText = boxText(portBox_);
    passwordText = passwordEdit_->text();
}

void CLogin::onConnect() {
    if (anyFieldEmpty()) {
        prompts().message(this, kCaption, "At least one field is empty!", Prompts::Icon::None);
        return;
    }
    takeFields();
    // Held in locals so that the c_str() pointers stay valid while the server calls run.
    const std::string host = hostText.toStdString(), user = nameText.toStdString(), zone = zoneText.toStdString();
    const std::string password = passwordText.toStdString();
    const int port = portNumber(portText);

    // Zeroed, so that the message below has an empty text to start with if the call fails without
    // writing one.
    RErrMsg error{};
    ClientConn* conn =
        ServerCall::run([&] { return openZoneConnection(host.c_str(), port, user.c_str(), zone.c_str(), 0, &error); });
    if (!conn) {
        prompts().message(this, kCaption,
                          QString::fromUtf8(error.msg) + "The server on " + hostText + " is probably down.",
                          Prompts::Icon::Warning);
        return;
    }
    const int status = ServerCall::run([&] { return loginWithPassword(conn, password.c_str()); });
    if (status < 0) {
        // Until conn is stored in connection, this method alone holds it; a refused login must
        // close it here or it would stay open.
        ServerCall::run([conn] { closeConnection(conn); });
        prompts().message(this, kCaption, CScanterDoc::ErrorText("nimbo login error", status), Prompts::Icon::Warning);
        return;
    }
    connection = conn;
    // Done before accept(), so that historyIndex and defaultResource are set by the time the
    // caller sees the dialog close.
    matchHistory();
    accept();
}

// A login that is not in the history leaves historyIndex at -1 and the remembered last login as it
// was; only Add stores new entries. A label found at row 2 is entry 3, which supplies the default
// resource and is the one filled in at the next start.
void CLogin::matchHistory() {
    const QString label = LoginProfile{nameText, hostText, zoneText, portText, {}}.label();
    const int row = loginLabels.indexOf(label);
    if (row < 0) return;
    historyIndex = row + 1;
    defaultResource = loginHistory::entry(historyIndex).defaultResource;
    loginHistory::setLastLogin(historyIndex);
}
