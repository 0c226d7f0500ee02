/*
 * Shows who has which permission on one path and lets the user add, change or remove entries
 * through the document's connection. The constructor builds the controls first, because the
 * loading steps then fill them. users_ and permissions_ are parallel vectors, and row i of the
 * list shows entry i of both, so a change must keep all three in step; Add and Remove touch them
 * only after the server call has succeeded. A failed load sets loadFailed_, which closes the
 * dialog once it is shown.
 */
#include "dialogs/access_ctrl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "core/error_codes.h"
#include "document/scanter_doc.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "services/access.h"
#include "services/user_meta.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

void tell(QWidget* parent, const QString& text) {
    prompts().message(parent, "Access Control", text, Prompts::Icon::None);
}

}  // namespace

CAccessCtrl::CAccessCtrl(CScanterDoc* doc, const std::string& path, int objType, QWidget* parent)
    : QDialog(parent), doc_(doc), path_(path), objType_(objType) {
    setWindowTitle("Access Control");
    buildControls();
    loadPermissions();
    fillPermissionList();
    permBox_->addItems({"read", "write", "own"});
    // Filling an empty combo box selects its first item. Going back to -1 makes the user choose,
    // and lets addPermission() see an empty text until then.
    permBox_->setCurrentIndex(-1);
    loadZoneUsers();
}

void CAccessCtrl::buildControls() {
    const bool collection = objType_ == META_KIND_COLLECTION;
    kindLabel_ = new QLabel(collection ? "Collection:" : "Dataset:", this);
    auto* pathLabel = new QLabel(qs(path_), this);
    pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pathLabel->setWordWrap(true);
    permList_ = new QListWidget(this);
    permList_->setSelectionMode(QAbstractItemView::MultiSelection);
    removeButton_ = new QPushButton("Remove", this);
    addButton_ = new QPushButton("Add", this);
    recursiveBox_ = new QCheckBox("Recursive", this);
    recursiveBox_->setLayoutDirection(Qt::RightToLeft);  // text on the left
    recursiveBox_->setVisible(collection);
    userBox_ = new QComboBox(this);
    userBox_->setMaxVisibleItems(8);
    permBox_ = new QComboBox(this);
    permBox_->setMaxVisibleItems(3);
    permBox_->setMinimumContentsLength(6);
    closeButton_ = new QPushButton("Close", this);
    // Buttons in a dialog are auto-default unless told otherwise; Enter in a combo box could then
    // press one of these and change a permission unasked.
    for (QPushButton* button : {removeButton_, addButton_, closeButton_}) button->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(kindLabel_, 0, 0);
    grid->addWidget(pathLabel, 0, 1, 1, 3);
    auto* current = new QLabel("Current Permission:", this);
    current->setBuddy(permList_);
    grid->addWidget(current, 1, 0, 1, 4);
    grid->addWidget(permList_, 2, 0, 3, 3);
    grid->addWidget(removeButton_, 2, 3);
    auto* users = new QLabel("Users:", this);
    users->setBuddy(userBox_);
    grid->addWidget(users, 5, 0);
    grid->addWidget(userBox_, 5, 1);
    auto* permission = new QLabel("Permission:", this);
    permission->setBuddy(permBox_);
    grid->addWidget(permission, 5, 2);
    grid->addWidget(permBox_, 5, 3);
    grid->addWidget(recursiveBox_, 6, 0, 1, 2, Qt::AlignLeft);
    grid->addWidget(addButton_, 6, 3);
    grid->addWidget(closeButton_, 7, 3);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);
    setMinimumSize(480, 360);

    // The usual errand is adding someone: the user box has the first focus.
    setTabOrder(userBox_, permBox_);
    setTabOrder(permBox_, recursiveBox_);
    setTabOrder(recursiveBox_, addButton_);
    setTabOrder(addButton_, permList_);
    setTabOrder(permList_, removeButton_);
    setTabOrder(removeButton_, closeButton_);
    userBox_->setFocus(Qt::OtherFocusReason);

    connect(addButton_, &QPushButton::clicked, this, &CAccessCtrl::addPermission);
    connect(removeButton_, &QPushButton::clicked, this, &CAccessCtrl::removeSelected);
    connect(closeButton_, &QPushButton::clicked, this, &CAccessCtrl::accept);
}

// No permission rows is an empty list, not a failure.
void CAccessCtrl::loadPermissions() {
    const int status = doc_->Read([&] {
        if (objType_ == META_KIND_COLLECTION) {
            std::vector<std::string> zones;
            return nimboWinGetCollectionAccess(doc_->conn, path_, users_, zones, permissions_);
        }
        return nimboWinGetDataAccess(doc_->conn, path_, users_, permissions_);
    });
    if (status == CAT_NO_ROWS_FOUND || status >= 0) {
        // Later code indexes both vectors with one number. Three users with two permissions are
        // cut to two entries, so no index runs past the shorter vector.
        const size_t entries = std::min(users_.size(), permissions_.size());
        users_.resize(entries);
        permissions_.resize(entries);
        return;
    }
    // A failed call may have filled them in part; emptied, they show no half-read list.
    users_.clear();
    permissions_.clear();
    doc_->ReportError("Get Dataset Access Control() error", status);
    loadFailed_ = true;
}

void CAccessCtrl::loadZoneUsers() {
    // Kept in a member because addPermission() sends the same zone with its change.
    zone_ = doc_->conn ? doc_->conn->clientUser.koltZone : "";
    const int status = doc_->Read([&] { return nimboWinGetUsersInZone(doc_->conn, zone_, zoneUsers_); });
    if (status < 0) {
        doc_->ReportError("Get Users in Zone() error", status);
        loadFailed_ = true;
    }
    QStringList names;
    for (const std::string& user : zoneUsers_) names << qs(user);
    names.sort();
    userBox_->addItems(names);
    userBox_->setCurrentIndex(-1);
}

void CAccessCtrl::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // exec() shows the dialog before its event loop starts, so a direct reject() here would come
    // too early. The timer leaves it for the loop to run.
    if (loadFailed_) QTimer::singleShot(0, this, &CAccessCtrl::reject);
}

void CAccessCtrl::fillPermissionList() {
    permList_->clear();
    for (size_t i = 0; i < users_.size(); ++i) permList_->addItem(qs(users_[i] + ": " + permissions_[i]));
}

// The box is hidden for a dataset, and the test of the type keeps the flag false there whatever
// the box holds.
bool CAccessCtrl::recursive() const { return objType_ == META_KIND_COLLECTION && recursiveBox_->isChecked(); }

void CAccessCtrl::addPermission() {
    const std::string user = userBox_->currentText().toStdString();
    const std::string permission = permBox_->currentText().toStdString();
    if (user.empty() || permission.empty()) {
        tell(this, "Please select both user and permission for this operation!");
        return;
    }
    // Searches from the back, so a user listed twice is matched at the last entry. With users a,
    // b, a and a wanted, listed is rbegin(), rend() - listed is 3, and entry becomes 2.
    const auto listed = std::find(users_.rbegin(), users_.rend(), user);
    const bool known = listed != users_.rend();
    const size_t entry = known ? static_cast<size_t>(users_.rend() - listed) - 1 : 0;
    // Only the same permission is turned away; another one for a listed user goes on to the server
    // as a change.
    if (known && permissions_[entry] == permission) {
        tell(this, "The permission is already in list!");
        return;
    }
    const bool rec = recursive();
    const int status =
        doc_->Change([&] { return nimboWinModifyAccess(doc_->conn, zone_, user, permission, path_, rec); });
    if (status < 0) {
        doc_->ReportError("Set Access Permission() error", status);
        return;
    }
    // A listed user gets the new permission in the existing entry, not a second row.
    if (known) {
        permissions_[entry] = permission;
        fillPermissionList();
        return;
    }
    users_.push_back(user);
    permissions_.push_back(permission);
    permList_->addItem(qs(user + ": " + permission));
}

void CAccessCtrl::removeSelected() {
    std::vector<int> lines;
    for (QListWidgetItem* item : permList_->selectedItems()) lines.push_back(permList_->row(item));
    if (lines.empty()) return;
    if (!prompts().askYesNo(this, "Access Control",
                            "Are you sure you want to delete the access permission for selected user(s)?"))
        return;
    std::sort(lines.begin(), lines.end());
    const bool rec = recursive();
    // Goes from the highest row down: with rows 1 and 4 selected, taking out 4 leaves 1 in place,
    // while taking out 1 first would move 4 to 3 and the next step would hit another user.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto line = static_cast<size_t>(*it);
        const std::string user = users_[line];
        // A removal is the same server call as a grant, with "null" as the permission.
        const int status = doc_->Change([&] { return nimboWinModifyAccess(doc_->conn, "", user, "null", path_, rec); });
        if (status < 0) {
            doc_->ReportError("Remove Access Permission() error", status);
            // Stops at the first failure: rows removed before it are gone from the list, while
            // this one and those above it stay.
            return;
        }
        users_.erase(users_.begin() + *it);
        permissions_.erase(permissions_.begin() + *it);
        delete permList_->takeItem(*it);
    }
}
