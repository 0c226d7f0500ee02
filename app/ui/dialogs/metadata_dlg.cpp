/*
 * Shows the attribute, value and unit entries attached to one path and lets the user add, change,
 * delete and view them. The entries are kept in three parallel vectors, and index i in them is row
 * i of the list, so a change has to touch all of them together. A tab change goes through
 * onTabChanged() to showTab(), which prepares the page and sets tabMode_; the action button then
 * calls the method for that mode. Changes go to the server first, and the vectors and the list
 * follow once a call has succeeded. Closing the window sends out its key.
 */
#include "dialogs/metadata_dlg.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "dialogs/dialog_web_disp.h"
#include "document/scanter_doc.h"
#include "platform/html.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "services/user_meta.h"

namespace {

// The values are tab positions and must match the order in which buildControls() adds the tabs.
enum Tab { CurrentTab = 0, AddTab = 1, ModifyTab = 2, ViewTab = 3 };

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string trimmed(const QString& text) { return text.trimmed().toStdString(); }

}  // namespace

// The controls must exist before loadMetadata() fills the list, and showTab() is called by hand
// because no signal reports the first tab. The button text is set after showTab(), which would
// overwrite it.
CMetadataDlg::CMetadataDlg(CScanterDoc* doc, const std::string& path, int objType, int key)
    : QDialog(nullptr), doc_(doc), path_(path), objType_(objType), key_(key) {
    setWindowTitle("Metadata Dialog");
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    buildControls();
    loadMetadata();
    showTab(CurrentTab);
    actionButton_->setText("Detele");  // the template's text until the first tab change
    resultLine_->setText(" ");
    resize(sizeHint().expandedTo(QSize(640, 400)));
}

void CMetadataDlg::buildControls() {
    kindLabel_ = new QLabel(objType_ == META_KIND_DATAOBJ ? "Dataset:" : "Collection:", this);
    pathEdit_ = new QLineEdit(qs(path_), this);
    pathEdit_->setReadOnly(true);
    kindLabel_->setBuddy(pathEdit_);

    tabs_ = new QTabBar(this);
    tabs_->setExpanding(false);
    for (const char* text : {"Current Metadata", "Add Metadata", "Modify Metadata", "View selected Metadata"})
        tabs_->addTab(text);

    list_ = new QTreeWidget(this);
    list_->setColumnCount(3);
    list_->setHeaderLabels({"Attribute", "Value", "Unit"});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setUniformRowHeights(true);
    list_->header()->resizeSection(0, 120);
    list_->header()->resizeSection(1, 220);
    list_->header()->resizeSection(2, 90);
    list_->setAccessibleName("Metadata entries");
    list_->setFocus(Qt::OtherFocusReason);

    // showTab() selects these pages by number, so the list must stay page 0 and the edit page 1.
    pages_ = new QStackedWidget(this);
    pages_->addWidget(list_);
    pages_->addWidget(buildEditPage());

    actionButton_ = new QPushButton("Detele", this);
    htmlButton_ = new QPushButton("View as HTML", this);
    closeButton_ = new QPushButton("Close", this);
    // One width for the column, whichever buttons a tab hides.
    int buttonWidth = 0;
    for (QPushButton* button : {actionButton_, htmlButton_, closeButton_}) {
        button->setAutoDefault(false);
        buttonWidth = std::max(buttonWidth, button->sizeHint().width());
    }
    for (QPushButton* button : {actionButton_, htmlButton_, closeButton_}) button->setFixedWidth(buttonWidth);
    resultLine_ = new QLabel(this);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(actionButton_);
    buttons->addWidget(htmlButton_);
    buttons->addStretch(1);
    buttons->addWidget(closeButton_);

    auto* tabArea = new QVBoxLayout;
    tabArea->setSpacing(0);
    tabArea->addWidget(tabs_);
    tabArea->addWidget(pages_, 1);

    auto* grid = new QGridLayout(this);
    grid->addWidget(kindLabel_, 0, 0);
    grid->addWidget(pathEdit_, 0, 1, 1, 2);
    grid->addLayout(tabArea, 1, 0, 1, 2);
    grid->addLayout(buttons, 1, 2);
    grid->addWidget(resultLine_, 2, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);

    // Connected after the tabs were added, because adding the first one already emits
    // currentChanged, and onTabChanged() needs the list, the pages and the buttons.
    connect(tabs_, &QTabBar::currentChanged, this, &CMetadataDlg::onTabChanged);
    connect(actionButton_, &QPushButton::clicked, this, &CMetadataDlg::onAction);
    connect(htmlButton_, &QPushButton::clicked, this, &CMetadataDlg::viewAsHtml);
    connect(closeButton_, &QPushButton::clicked, this, &CMetadataDlg::reject);
}

QWidget* CMetadataDlg::buildEditPage() {
    // An input area's colours of the system's palette (a dark theme stays
    // readable).
    auto* page = new QWidget(this);
    page->setAutoFillBackground(true);
    page->setBackgroundRole(QPalette::Base);
    page->setForegroundRole(QPalette::Text);
    attrEdit_ = new QLineEdit(page);
    valueEdit_ = new QPlainTextEdit(page);
    valueEdit_->setTabChangesFocus(true);
    unitEdit_ = new QLineEdit(page);
    auto* form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow("Attribute:", attrEdit_);
    form->addRow("Value:", valueEdit_);
    form->addRow("Unit:", unitEdit_);
    return page;
}

// An error is reported, but whatever entries arrived are still shown. The list is not cleared
// here, so a second call would append rows to those already there.
void CMetadataDlg::loadMetadata() {
    const int status = doc_->Read(
        [&] { return nimboWinGetUserMetadata(doc_->conn, path_, objType_, attrNames_, attrValues_, attrUnits_); });
    if (status < 0) doc_->ReportError(qs("Get Metadata() error for " + path_), status, this);
    // Cuts the three vectors to one length, since the rest of the class indexes them all with the
    // same number: sizes 3, 3 and 2 leave two rows.
    const size_t rows = std::min({attrNames_.size(), attrValues_.size(), attrUnits_.size()});
    attrNames_.resize(rows);
    attrValues_.resize(rows);
    attrUnits_.resize(rows);
    for (size_t row = 0; row < rows; ++row) addListRow(static_cast<int>(row));
}

void CMetadataDlg::addListRow(int row) {
    // Passing the tree to the constructor appends the item at the end and gives the tree
    // ownership. The row passed in must therefore be the last one, with its texts already in the
    // vectors.
    new QTreeWidgetItem(list_);
    setRowTexts(row);
}

void CMetadataDlg::setRowTexts(int row) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    item->setText(0, qs(attrNames_[row]));
    item->setText(1, qs(attrValues_[row]));
    item->setText(2, qs(attrUnits_[row]));
}

void CMetadataDlg::accept() {}

// Hides the window on each call but emits the signal once, guarded by closed_. The signal comes
// last, so this method touches no member after the receiver has acted on the key.
void CMetadataDlg::reject() {
    QDialog::reject();
    if (closed_) return;
    closed_ = true;
    Q_EMIT closedWithKey(key_);
}

std::vector<int> CMetadataDlg::selectedRows() const {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : list_->selectedItems()) rows.push_back(list_->indexOfTopLevelItem(item));
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CMetadataDlg::onTabChanged(int tab) {
    // Modify and View work on one entry, so none or several selected sends the user back to the
    // list. The list keeps its selection while the edit page hides it, so a switch from Modify to
    // View can pass this test too.
    if ((tab == ModifyTab || tab == ViewTab) && selectedRows().size() != 1) {
        prompts().message(this, "modify", "Please select only one item for this operation.", Prompts::Icon::None);
        // Moving the tab bar back would call this method again; with its signals blocked,
        // showTab() has to be called directly.
        const QSignalBlocker block(tabs_);
        tabs_->setCurrentIndex(CurrentTab);
        showTab(CurrentTab);
        return;
    }
    showTab(tab);
    resultLine_->setText(" ");
}

// For Modify and View exactly one row must be selected, which onTabChanged() has checked; front()
// on an empty selection would be undefined. Going to an edit tab clears the fields or refills them
// from the vectors, so text typed but not submitted is lost.
void CMetadataDlg::showTab(int tab) {
    const bool listTab = tab == CurrentTab;
    pages_->setCurrentIndex(listTab ? 0 : 1);
    htmlButton_->setVisible(listTab);
    actionButton_->setVisible(tab != ViewTab);
    if (listTab) {
        actionButton_->setText("Delete");
        tabMode_ = ListMode;
        list_->setFocus();
        return;
    }
    if (tab == AddTab) {
        attrEdit_->clear();
        valueEdit_->clear();
        unitEdit_->clear();
        actionButton_->setText("Add");
        tabMode_ = AddMode;
    } else {
        pickedRow_ = selectedRows().front();
        prevAttr_ = attrNames_[pickedRow_];
        prevValue_ = attrValues_[pickedRow_];
        prevUnit_ = attrUnits_[pickedRow_];
        attrEdit_->setText(qs(prevAttr_));
        valueEdit_->setPlainText(qs(prevValue_));
        unitEdit_->setText(qs(prevUnit_));
        actionButton_->setText("Modify");
        tabMode_ = tab == ModifyTab ? ModifyMode : ViewMode;
    }
    const bool readOnly = tabMode_ == ViewMode;
    attrEdit_->setReadOnly(readOnly);
    valueEdit_->setReadOnly(readOnly);
    unitEdit_->setReadOnly(readOnly);
    attrEdit_->setFocus();
}

void CMetadataDlg::onAction() {
    switch (tabMode_) {
        case ListMode: deleteSelected(); break;
        case AddMode: addEntry(); break;
        case ModifyMode: modifyEntry(); break;
        default: break;
    }
}

void CMetadataDlg::deleteSelected() {
    const std::vector<int> rows = selectedRows();
    if (rows.empty()) return;
    if (!prompts().askYesNo(this, "Delete Data Confirmation", "This will delete the selected metadata. Are you sure?"))
        return;
    // Goes from the last row to the first so that an erase does not shift rows still to come: with
    // rows 1 and 3, deleting 3 leaves 1 in place. A failure returns at once; rows already deleted
    // stay out of the list, the others remain.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const int row = *it;
        const int status = doc_->Change([&] {
            return nimboWinDeleteUserMetadata(doc_->conn, path_, objType_, attrNames_[row], attrValues_[row],
                                              attrUnits_[row]);
        });
        if (status < 0) {
            doc_->ReportError(qs("Delete Metadata() error for " + path_), status, this);
            return;
        }
        attrNames_.erase(attrNames_.begin() + row);
        attrValues_.erase(attrValues_.begin() + row);
        attrUnits_.erase(attrUnits_.begin() + row);
        // takeTopLevelItem() detaches the item and hands over its ownership, so it must be deleted
        // here.
        delete list_->takeTopLevelItem(row);
    }
    resultLine_->setText("The metadata was succcessfully deleted.");
}

bool CMetadataDlg::readEdits(std::string& attr, std::string& value, std::string& unit) {
    attr = trimmed(attrEdit_->text());
    value = trimmed(valueEdit_->toPlainText());
    unit = trimmed(unitEdit_->text());
    if (!attr.empty() && !value.empty()) return true;
    prompts().message(this, "No Inout Warning", "Neither Attribute nor Value can be null!", Prompts::Icon::Warning);
    return false;
}

void CMetadataDlg::addEntry() {
    std::string attr, value, unit;
    resultLine_->setText(" ");
    if (!readEdits(attr, value, unit)) return;
    const int status =
        doc_->Change([&] { return nimboWinAddUserMetadata(doc_->conn, path_, objType_, attr, value, unit); });
    if (status < 0) {
        doc_->ReportError(qs("Add Metadata() error for " + path_), status, this);
        return;
    }
    attrNames_.push_back(attr);
    attrValues_.push_back(value);
    attrUnits_.push_back(unit);
    addListRow(static_cast<int>(attrNames_.size()) - 1);
    resultLine_->setText("The metadata was successfully created.");
}

// The new entry is added before the old one is deleted, so a refused add
// leaves the old entry in place; the new texts then become the previous ones.
void CMetadataDlg::modifyEntry() {
    std::string attr, value, unit;
    resultLine_->setText(" ");
    if (!readEdits(attr, value, unit)) return;
    // A field left as it was keeps the entry's own text, spaces and all:
    // only what the user typed is trimmed.
    if (attrEdit_->text() == qs(prevAttr_)) attr = prevAttr_;
    // A stored value of " 5 " comes back from readEdits() as "5"; as the field still reads " 5 ",
    // the stored text is restored and the value counts as unchanged.
    if (valueEdit_->toPlainText() == qs(prevValue_)) value = prevValue_;
    if (unitEdit_->text() == qs(prevUnit_)) unit = prevUnit_;
    // Without this stop the add and the delete below would carry the same three texts, and the
    // delete would name the very entry that is to be kept.
    if (attr == prevAttr_ && value == prevValue_ && unit == prevUnit_) {
        prompts().message(this, "Modify Metadata", "Noting has been modified!", Prompts::Icon::None);
        return;
    }
    const QString prefix = qs("Modify Metadata() error for " + path_);
    int status = doc_->Change([&] { return nimboWinAddUserMetadata(doc_->conn, path_, objType_, attr, value, unit); });
    if (status < 0) {
        doc_->ReportError(prefix, status, this);
        return;
    }
    status = doc_->Change(
        [&] { return nimboWinDeleteUserMetadata(doc_->conn, path_, objType_, prevAttr_, prevValue_, prevUnit_); });
    if (status < 0) {
        // Both entries are on the server now; the list shows both.
        attrNames_.push_back(attr);
        attrValues_.push_back(value);
        attrUnits_.push_back(unit);
        addListRow(static_cast<int>(attrNames_.size()) - 1);
        doc_->ReportError(prefix, status, this);
        return;
    }
    // The previous texts move along with the row, so a second Modify on the same tab starts from
    // the new entry: after A becomes B, changing B to C deletes B and not A.
    attrNames_[pickedRow_] = prevAttr_ = attr;
    attrValues_[pickedRow_] = prevValue_ = value;
    attrUnits_[pickedRow_] = prevUnit_ = unit;
    setRowTexts(pickedRow_);
    resultLine_->setText("The metadata was successfully modified.");
}

QString CMetadataDlg::kindHeading() const {
    return objType_ == META_KIND_DATAOBJ ? "file:</h1>\n" : "collection:</h1>\n";
}

// The path and the entries pass through htmlText(), so that a value such as a<b shows as text and
// is not read as a tag. kindHeading() closes the h1 opened here.
QString CMetadataDlg::metadataHtml() const {
    QString html = "<html><body bgcolor=#CCCC99><h1>Metadata for the " + kindHeading();
    html += "<p>" + htmlText(path_) + "</p><br>\n";
    html += "<p>\n";
    html += "<table border=2 cellpadding=2 frame=box>\n";
    html +=
        "<tr bgcolor=\"#000066\"><td><font color=\"white\">Attribute Name</font></td>"
        "<td><font color=\"white\">Attribue Value</font></td>"
        "<td><font color=\"white\">Attribue Unit</font></td></tr>\n";
    for (size_t i = 0; i < attrNames_.size(); ++i)
        html += "<tr><td>" + htmlText(attrNames_[i]) + "</td> <td>" + htmlText(attrValues_[i]) + "</td> <td>" +
                htmlText(attrUnits_[i]) + "</td></tr>\n";
    html += "</p>\n";
    html += "</table></body></html>";
    return html;
}

// Nothing opens without entries or for a kind other than the two named. The page lives on the
// stack and is destroyed once runDialog() returns.
void CMetadataDlg::viewAsHtml() {
    if (attrNames_.empty()) return;
    if (objType_ != META_KIND_DATAOBJ && objType_ != META_KIND_COLLECTION) return;
    CDialogWebDisp page(metadataHtml(), this);
    prompts().runDialog(page);
}
