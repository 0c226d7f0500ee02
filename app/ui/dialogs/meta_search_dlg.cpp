/*
 * Runs a window that searches a collection by file name or by attribute conditions and then acts
 * on the files found. search() picks one of two search methods by the current tab; both read the
 * collection box into searchPath_, clear the old hits, query through the document's Read() and
 * pass what came back to showHits(). The hits live twice, in hits_ and as lines of resultModel_,
 * and line i must stay hit i, because the commands turn selected line numbers straight into
 * indexes of hits_. The context menu commands download, copy, show metadata for or delete the
 * selected hits.
 */
#include "dialogs/meta_search_dlg.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStringListModel>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "document/scanter_doc.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "services/browse.h"
#include "services/manage.h"
#include "services/transfer.h"
#include "services/user_meta.h"

namespace {

// The chosen text itself goes to the search calls as the operator, and kContainsOp is an index
// into this list. Rewording an entry changes what those calls receive, and reordering changes the
// preselected one: index 1 is "contains".
const QStringList kSearchOps = {"=", "contains", "like"};  // srh_ops
constexpr int kContainsOp = 1;

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string trimmed(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

void tell(QWidget* parent, const QString& text) { prompts().message(parent, "Dialog", text, Prompts::Icon::None); }

QComboBox* operatorBox(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->addItems(kSearchOps);
    box->setCurrentIndex(kContainsOp);
    box->setMaxVisibleItems(7);
    return box;
}

}  // namespace

// The collection box starts with the document's current collection, and a non-empty path replaces
// it. applyTabLayout() is called by hand because the tab bar chose its first tab before its signal
// was connected; without the call all four rows would show on the Filename tab. The dialog has no
// Qt parent, so no parent widget deletes it.
CMetaSearchDlg::CMetaSearchDlg(CScanterDoc* doc, const std::string& path)
    : QDialog(nullptr), doc_(doc), searchPath_(path) {
    setWindowTitle("Search Nimbo");
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    buildControls();
    collEdit_->setText(qs(doc_->currentCollection));
    if (!searchPath_.empty()) collEdit_->setText(qs(searchPath_));
    applyTabLayout(FilenameTab);
    resize(sizeHint().expandedTo(QSize(600, 560)));
}

// Widgets are created before the layouts and setReadingOrder() that use them, and signals are
// connected last, so no slot runs on a half-built dialog. buildConditionPanel() fills rows_, which
// both the tab order and applyTabLayout() read.
void CMetaSearchDlg::buildControls() {
    tabs_ = new QTabBar(this);
    tabs_->setExpanding(false);
    tabs_->addTab("Filename");
    tabs_->addTab("User Defined Metadata");

    collEdit_ = new QLineEdit(this);
    recursiveBox_ = new QCheckBox("Recursive Seach", this);
    recursiveBox_->setChecked(true);

    resultModel_ = new QStringListModel(this);
    resultList_ = new QListView(this);
    resultList_->setModel(resultModel_);
    resultList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    resultList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    resultList_->setUniformItemSizes(true);
    resultList_->setContextMenuPolicy(Qt::CustomContextMenu);

    searchButton_ = new QPushButton("Search", this);
    searchButton_->setDefault(true);
    closeButton_ = new QPushButton("Close", this);
    closeButton_->setAutoDefault(false);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(searchButton_);
    buttons->addWidget(closeButton_);
    buttons->addStretch(1);

    auto* conditions = new QVBoxLayout;
    conditions->setSpacing(0);
    conditions->addWidget(tabs_);
    conditions->addWidget(buildConditionPanel());

    auto* collRow = new QHBoxLayout;
    auto* collLabel = new QLabel("Search Results for collection:", this);
    collLabel->setBuddy(collEdit_);
    collRow->addWidget(collLabel);
    collRow->addWidget(collEdit_, 1);
    collRow->addWidget(recursiveBox_);

    auto* grid = new QGridLayout(this);
    grid->addLayout(conditions, 0, 0);
    grid->addLayout(buttons, 0, 1);
    grid->addLayout(collRow, 1, 0, 1, 2);
    grid->addWidget(resultList_, 2, 0, 1, 2);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);

    resultList_->setAccessibleName("Search results");
    setReadingOrder();

    connect(tabs_, &QTabBar::currentChanged, this, &CMetaSearchDlg::applyTabLayout);
    connect(searchButton_, &QPushButton::clicked, this, &CMetaSearchDlg::search);
    connect(closeButton_, &QPushButton::clicked, this, &CMetaSearchDlg::reject);
    connect(resultList_, &QListView::customContextMenuRequested, this, &CMetaSearchDlg::onContextMenu);
    connect(resultList_, &QListView::doubleClicked, this, &CMetaSearchDlg::onDoubleClicked);
}

// Tab goes through the conditions, the collection, the buttons and then
// the results; the first condition's text has the first focus.
void CMetaSearchDlg::setReadingOrder() {
    // The list ends up with 22 widgets: the tabs, four in each of the four rows and the five below
    // them. Qt passes over hidden widgets when Tab is pressed, so one order serves both tabs.
    std::vector<QWidget*> order{tabs_};
    for (const ConditionRow& row : rows_)
        for (QWidget* w : {static_cast<QWidget*>(row.nameOp), static_cast<QWidget*>(row.name),
                           static_cast<QWidget*>(row.valueOp), static_cast<QWidget*>(row.value)})
            order.push_back(w);
    for (QWidget* w :
         {static_cast<QWidget*>(collEdit_), static_cast<QWidget*>(recursiveBox_), static_cast<QWidget*>(searchButton_),
          static_cast<QWidget*>(closeButton_), static_cast<QWidget*>(resultList_)})
        order.push_back(w);
    for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
    rows_[0].name->setFocus(Qt::OtherFocusReason);
}

QWidget* CMetaSearchDlg::buildConditionPanel() {
    // The conditions sit on the colours of an input area of the system's
    // palette, so that a dark theme stays readable.
    auto* panel = new QWidget(this);
    panel->setAutoFillBackground(true);
    panel->setBackgroundRole(QPalette::Base);
    panel->setForegroundRole(QPalette::Text);
    auto* layout = new QVBoxLayout(panel);
    for (ConditionRow& row : rows_) {
        row = buildRow(panel);
        layout->addWidget(row.box);
    }
    // Keeps row 0 at the top when the other three are hidden.
    layout->addStretch(1);
    return panel;
}

CMetaSearchDlg::ConditionRow CMetaSearchDlg::buildRow(QWidget* parent) {
    ConditionRow row;
    row.box = new QGroupBox(parent);
    row.nameLabel = new QLabel("Attribute Name:", row.box);
    row.nameOp = operatorBox(row.box);
    row.name = new QLineEdit(row.box);
    row.valueLabel = new QLabel("Attribute Value:", row.box);
    row.valueOp = operatorBox(row.box);
    row.value = new QLineEdit(row.box);
    row.nameLabel->setBuddy(row.name);
    row.valueLabel->setBuddy(row.value);
    row.nameOp->setAccessibleName("Name comparison");
    row.valueOp->setAccessibleName("Value comparison");
    auto* grid = new QGridLayout(row.box);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->addWidget(row.nameLabel, 0, 0);
    grid->addWidget(row.nameOp, 0, 1);
    grid->addWidget(row.name, 0, 2);
    grid->addWidget(row.valueLabel, 1, 0);
    grid->addWidget(row.valueOp, 1, 1);
    grid->addWidget(row.value, 1, 2);
    grid->setColumnStretch(2, 1);
    return row;
}

// On "Filename" only row 1's name widgets show, without the row's frame.
void CMetaSearchDlg::applyTabLayout(int tab) {
    const bool metadata = tab == MetadataTab;
    // On the Filename tab rows 1 to 3 disappear with their boxes, and row 0 loses its value
    // widgets. Hiding leaves the typed texts alone, so row 0's name carries over from one tab to
    // the other.
    for (size_t i = 0; i < rows_.size(); ++i) {
        ConditionRow& row = rows_[i];
        row.box->setVisible(metadata || i == 0);
        row.box->setFlat(!metadata);
        row.valueLabel->setVisible(metadata);
        row.valueOp->setVisible(metadata);
        row.value->setVisible(metadata);
    }
    rows_[0].nameLabel->setText(metadata ? "Attribute Name:" : "File Name:");
}

void CMetaSearchDlg::setSearchPath(const std::string& path) {
    if (qs(path) == collEdit_->text()) return;
    clearHits();
    searchPath_ = path;
    collEdit_->setText(qs(path));
}

// Empties both copies of the hits together, so that no line is left pointing past the end of
// hits_.
void CMetaSearchDlg::clearHits() {
    hits_.clear();
    resultModel_->setStringList({});
}

void CMetaSearchDlg::search() {
    if (tabs_->currentIndex() == FilenameTab)
        searchByName();
    else
        searchByMetadata();
}

bool CMetaSearchDlg::readSearchPath() {
    const std::string coll = trimmed(collEdit_);
    if (coll.empty()) {
        tell(this, "Please enter a collection name to start a search.");
        return false;
    }
    searchPath_ = coll;
    return true;
}

// Both inputs are checked before clearHits(), so a rejected input leaves the earlier results on
// screen, while a failed query leaves the list empty. The name is checked first, so with both
// boxes empty the user hears about the name.
void CMetaSearchDlg::searchByName() {
    const std::string name = trimmed(rows_[0].name);
    if (name.empty()) {
        tell(this, "The query input is invalid!");
        return;
    }
    const std::string op = rows_[0].nameOp->currentText().toStdString();
    if (!readSearchPath()) return;
    clearHits();
    const bool recursive = recursiveBox_->isChecked();
    SearchHits found;
    const int status = doc_->Read([&] {
        // A name searched for as it is may hold a quote.
        return nimboWinSearchByName(doc_->conn, searchCollection(searchPath_), recursive, op, name, found.colls,
                                    found.names, true);
    });
    if (status < 0) {
        doc_->ReportError(qs("File Name Query error for " + searchPath_), status, this);
        return;
    }
    // The same operator and name go into a second, local test of the returned names. showHits()
    // gets this filter by reference and must not store it, because the lambda refers to local
    // variables of this method.
    showHits(std::move(found), [&](const std::string& hit) { return nameMatchesLiterally(hit, op, name); });
}

void CMetaSearchDlg::searchByMetadata() {
    if (!readSearchPath()) return;
    // Four parallel lists with one position per complete condition. With rows 0 and 2 filled in,
    // each list has two entries and row 2 is at index 1.
    std::vector<std::string> nameOps, names, valueOps, values;
    for (const ConditionRow& row : rows_) {
        const std::string name = trimmed(row.name), value = trimmed(row.value);
        // A row with just a name or just a value is skipped without a message; the search is
        // refused when no complete row remains.
        if (name.empty() || value.empty()) continue;
        nameOps.push_back(row.nameOp->currentText().toStdString());
        names.push_back(name);
        valueOps.push_back(row.valueOp->currentText().toStdString());
        values.push_back(value);
    }
    if (names.empty()) {
        tell(this, "The query input(s) is/are invalid!");
        return;
    }
    clearHits();
    const bool recursive = recursiveBox_->isChecked();
    SearchHits found;
    const int status = doc_->Read([&] {
        return nimboWinSearchByMetadata(doc_->conn, searchCollection(searchPath_), recursive, nameOps, names, valueOps,
                                        values, found.colls, found.names);
    });
    if (status < 0) {
        doc_->ReportError(qs("Metadata Query error for " + searchPath_), status, this);
        return;
    }
    // The filter lets each name through: the conditions were about attributes, so there is no file
    // name to compare.
    showHits(std::move(found), [](const std::string&) { return true; });
}

// Only hits of the searched collection (and, recursive, of the collections
// below it) are listed: "Delete" removes what is listed.
void CMetaSearchDlg::showHits(SearchHits found, const std::function<bool(const std::string&)>& nameFilter) {
    keepHits(found, searchCollection(searchPath_), recursiveBox_->isChecked(), nameFilter);
    hits_ = std::move(found);
    if (hits_.size() == 0) tell(this, "No result was found.");
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(hits_.size()));
    for (size_t i = 0; i < hits_.size(); ++i) lines << lineText(i);
    resultModel_->setStringList(lines);
}

QString CMetaSearchDlg::lineText(size_t hit) const { return qs(hits_.fullPath(hit)); }

// Returns the selected line numbers in ascending order without repeats, since a selection model
// gives its indexes in no promised order. deleteSelected() depends on this when it walks them
// backwards.
std::vector<int> CMetaSearchDlg::selectedLines() const {
    std::vector<int> lines;
    for (const QModelIndex& index : resultList_->selectionModel()->selectedIndexes()) lines.push_back(index.row());
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

bool CMetaSearchDlg::fillContextMenu(QMenu& menu) {
    const size_t selected = selectedLines().size();
    if (selected == 0) return false;
    menu.addAction("Download ...", this, &CMetaSearchDlg::downloadSelected);
    if (selected == 1) menu.addAction("Metadata ...", this, &CMetaSearchDlg::showSelectedMetadata);
    menu.addAction("Copy Nimbo Path to Clipboard", this, &CMetaSearchDlg::copySelectedPaths);
    menu.addAction("Delete", this, &CMetaSearchDlg::deleteSelected);
    return true;
}

void CMetaSearchDlg::onContextMenu(const QPoint& pos) {
    QMenu menu(this);
    // The position is relative to the viewport, so the viewport does the mapping to the screen.
    // exec() blocks until the menu closes, which lets the menu live on the stack.
    if (fillContextMenu(menu)) menu.exec(resultList_->viewport()->mapToGlobal(pos));
}

void CMetaSearchDlg::onDoubleClicked() {
    const std::vector<int> lines = selectedLines();
    if (lines.size() != 1) return;
    const auto hit = static_cast<size_t>(lines.front());
    doc_->DownloadAndOpen(hits_.colls[hit], hits_.names[hit]);
}

void CMetaSearchDlg::downloadSelected() {
    const std::vector<int> lines = selectedLines();
    if (lines.empty()) return;
    std::string folder;
    doc_->ChooseLocalFolder(folder);
    if (folder.empty()) return;
    std::vector<std::string> paths;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) paths.push_back(hits_.fullPath(static_cast<size_t>(*it)));
    // With background transfers the work is just queued, so the method returns without the message
    // that the files have been downloaded.
    if (doc_->backgroundTransfers) {
        doc_->QueueDownloads(paths, folder, this);
        return;
    }
    ScopedProgressHook progress;
    const int status = doc_->DownloadInto(paths, folder, this);
    if (status < 0) {
        doc_->ReportTransferFailure("Downlod Operation error ", status, kDownloadCancelled, this);
        return;
    }
    tell(this, "The selected file(s) has/have been downloaded.");
}

void CMetaSearchDlg::showSelectedMetadata() {
    const std::vector<int> lines = selectedLines();
    if (lines.size() != 1) return;
    Q_EMIT doc_->metadataWanted(hits_.fullPath(static_cast<size_t>(lines.front())), META_KIND_DATAOBJ);
}

void CMetaSearchDlg::copySelectedPaths() {
    const std::vector<int> lines = selectedLines();
    if (lines.empty()) return;
    QStringList paths;
    for (int line : lines) paths << lineText(static_cast<size_t>(line));
    QGuiApplication::clipboard()->setText(paths.join("\n"));
}

void CMetaSearchDlg::deleteSelected() {
    const std::vector<int> lines = selectedLines();
    if (lines.empty()) return;
    if (!prompts().askYesNo(this, "Dialog",
                            "This will delete selected dataset(s) and all related replica(s). Are you sure?"))
        return;
    const bool permanent = doc_->deletePermanently != 0;
    // A set, so each collection is reread once however many of its files went: three files from
    // two collections cause two rereads.
    std::set<std::string> touched;
    int status = 0;
    for (auto it = lines.rbegin(); it != lines.rend() && status >= 0; ++it) {
        const auto hit = static_cast<size_t>(*it);
        const std::string name = hits_.names[hit], path = hits_.fullPath(hit);
        status = doc_->Change([&] { return nimboWinDeleteDataobj(doc_->conn, name, path, -1, permanent); });
        if (status < 0) break;
        touched.insert(hits_.colls[hit]);
        hits_.erase(hit);
        resultModel_->removeRow(*it);
    }
    // The main window shows what the server holds now.
    for (const std::string& coll : touched) doc_->Reread(coll);
    // Checked after the rereads, because files deleted before the failure are gone and their
    // collections have changed.
    if (status < 0) {
        doc_->ReportError("Delete Operation error ", status, this);
        return;
    }
    tell(this, "The selected file(s) has/have been deleted.");
}
