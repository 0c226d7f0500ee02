/*
 * Builds the main window and ties its panes, commands, dialogs and status display to the document.
 * The constructor makes the widgets, restores the stored layout and connects the signals; OnLogin
 * must then put a connection in the document before OnInitialUpdate reads the resources and
 * selects the home node. Menu and toolbar actions come from the router, which reaches the frame's
 * own commands through updateCommand and runCommand. Closing asks once, saves the layout,
 * disconnects and empties the views, and closed_ lets a later close pass without questions.
 */
#include "frame/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "commands/list_commands.h"
#include "commands/trash_commands.h"
#include "commands/tree_commands.h"
#include "dialogs/dialog_web_disp.h"
#include "dialogs/login.h"
#include "dialogs/meta_search_dlg.h"
#include "dialogs/metadata_dlg.h"
#include "document/run_temp_folder.h"
#include "document/scanter_doc.h"
#include "frame/resource_page.h"
#include "platform/call_watch.h"
#include "platform/desktop_notice.h"
#include "platform/icons.h"
#include "platform/profile.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "services/browse.h"
#include "services/resources.h"
#include "services/transfer.h"
#include "views/address_bar.h"
#include "views/left_view.h"
#include "views/scanter_view.h"
#include "views/transfers_pane.h"

namespace {

const QString kTitle = QStringLiteral("Nimbo Explorer");
const QString kIdleText = QStringLiteral("For Help, press F1");
const QString kExitQuestion = QStringLiteral("Are you sure you want to exit this program?");
const QString kTransfersQuestion = QStringLiteral(
    "Transfers are still running. Cancel them and exit? A cancelled transfer leaves the file it was "
    "writing as it was before.");
// How long the transfers cancelled at the exit may take to stop.
constexpr std::chrono::seconds kTransfersStopDeadline{30};

// saveLayout and restoreLayout meet through these names; after a change to one of them, the part
// of the layout stored under the old name is no longer found.
const char* const kGeometryKey = "MainWindow/Geometry";
const char* const kSplitterKey = "MainWindow/Splitter";
const char* const kColumnsKey = "MainWindow/ListColumns";

// Sizes in pixels. The tree width and the height of the transfers pane are only starting values,
// while the two status bar panes keep theirs.
constexpr int kTreeWidth = 300;
constexpr int kCountsPaneWidth = 260;
constexpr int kSparePaneWidth = 100;
constexpr int kTransfersPaneHeight = 170;

// A menu text without its mnemonic and shortcut.
QString plainText(QString text) { return text.remove('&').section('\t', 0, 0).trimmed(); }

// With an empty theme createToolBar uses the bundled icon alone; otherwise both names go to
// themedIcon. A separator holds null in both, so id must be tested before theme is dereferenced.
struct ToolButton {
    int id;
    const char* theme;
    const char* icon;
};

// Buttons of the toolbar in order; id 0 is a separator.
const ToolButton kToolButtons[] = {
    {cmd::NewCollection, "folder-new", "new_collection"},
    {cmd::AccessControl, "", "access_control"},
    {cmd::Replicate, "", "replicate"},
    {cmd::Refresh, "view-refresh", "refresh"},
    {cmd::JumpToParent, "go-up", "jump_to_parent"},
    {0, nullptr, nullptr},
    {cmd::Metadata, "", "metadata"},
    {cmd::Download, "document-save", "download"},
    {cmd::UploadFiles, "", "upload_files"},
    {cmd::UploadFolder, "", "upload_folder"},
    {0, nullptr, nullptr},
    {cmd::Search, "edit-find", "search"},
};

QMenu* addSubmenu(QMenu* parent, const QString& text, CommandRouter* router, std::initializer_list<int> ids) {
    QMenu* sub = parent->addMenu(text);
    for (int id : ids) sub->addAction(router->action(id));
    // Submenus are given to the router here, because the loop at the end of createMenus covers the
    // top-level menus only.
    router->watchMenu(sub);
    return sub;
}

}  // namespace

CMainFrame::CMainFrame(CScanterDoc* doc, CommandRouter* router, const ViewIcons& icons)
    : doc_(doc), router_(router), queuedDisplay_(this, this), icons_(icons) {
    // The program name stands in both halves until showCollectionInTitle puts the user and the
    // collection there.
    setWindowTitle(kTitle + " - " + kTitle);
    setWindowIcon(bundledIcon("nimbo-explorer"));
    // Has to come before createPanes, which divides width(): 300 for the tree and 800 - 300 = 500
    // for the list. A stored geometry replaces this size in restoreLayout.
    resize(800, 600);
    router_->setFrame(this);
    createPanes();
    createMenus();
    createToolBar();
    createResourceBar();
    createStatusBar();
    createTransfersPane();
    createPaneShortcuts();
    connectNamedMessages();
    // Needs the splitter and the list's header, so it follows the creation of the panes.
    restoreLayout();
    // Registered only now, as the frame's status and progress methods use their labels, bar and
    // button without a null test.
    nimboWinSetStatusDisplay(&queuedDisplay_);
    doc_->setWindow(this, this);
    connect(doc_, &CScanterDoc::searchWanted, this, &CMainFrame::OpenSearchDialog);
    connect(doc_, &CScanterDoc::metadataWanted, this, &CMainFrame::OpenMetadataDialog);
    connect(doc_, &CScanterDoc::copyBufferChanged, router_, &CommandRouter::updateAll);
    connect(doc_, &CScanterDoc::shownCollectionChanged, this, &CMainFrame::showCollectionInTitle);
    // Any call that runs longer than a moment can be cancelled.
    connect(&CallWatch::instance(), &CallWatch::longCallStarted, this, [this] {
        // During a transfer the button belongs to TransferRunning. Without this test, a long call
        // inside a transfer would enable the button again after a press had disabled it.
        if (transferRunning_) return;
        cancelButton_->setEnabled(true);
        cancelButton_->show();
    });
    connect(&CallWatch::instance(), &CallWatch::longCallEnded, this, [this] {
        if (!transferRunning_) cancelButton_->hide();
    });
    router_->updateAll();
}

CMainFrame::~CMainFrame() {
    // Another display may have been registered since; only the frame's own is taken out. The
    // document is still called after this, so it must outlive the frame.
    if (nimboWinGetStatusDisplay() == &queuedDisplay_) nimboWinSetStatusDisplay(nullptr);
    doc_->setWindow(nullptr, nullptr);
    // The metadata and search dialogs are made without passing the frame as their parent, so they
    // are deleted by hand.
    closeMetadataDialogs();
    delete searchDlg_;
}

void CMainFrame::createPanes() {
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    leftView_ = new CLeftView(doc_, router_, icons_, splitter_);
    auto* listPane = new QWidget(splitter_);
    listView_ = new CScanterView(doc_, router_, icons_, listPane);
    addressBar_ = new AddressBar(doc_, listView_, listPane);
    auto* listLayout = new QVBoxLayout(listPane);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    listLayout->addWidget(addressBar_);
    listLayout->addWidget(listView_, 1);
    // The frame owns the command objects, and the views and the router get plain pointers to them.
    // As members they go before the frame's child widgets do, so a view must not use its commands
    // while it is being destroyed.
    treeCommands_ = std::make_unique<TreeCommands>(*doc_, *leftView_);
    listCommands_ = std::make_unique<ListCommands>(*doc_, *listView_);
    trashCommands_ = std::make_unique<TrashCommands>(*doc_, *listView_);
    listView_->setTrashCommands(trashCommands_.get());
    leftView_->setCommands(treeCommands_.get());
    leftView_->setListView(listView_);
    listView_->setCommands(listCommands_.get());
    splitter_->addWidget(leftView_);
    splitter_->addWidget(listPane);
    // Gives the added width to the list when the window grows; the tree, with a stretch of 0,
    // keeps its own.
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({kTreeWidth, width() - kTreeWidth});
    router_->addView(leftView_, treeCommands_.get());
    router_->addView(listView_, listCommands_.get());
    setCentralWidget(splitter_);
}

void CMainFrame::createMenus() {
    QMenuBar* bar = menuBar();
    CommandRouter* r = router_;

    QMenu* nimbo = bar->addMenu("&Nimbo");
    addSubmenu(nimbo, "Ne&w", r, {cmd::NewCollection});
    nimbo->addAction(r->action(cmd::Delete));
    nimbo->addAction(r->action(cmd::Rename));
    nimbo->addAction(r->action(cmd::Replicate));
    addSubmenu(nimbo, "&Set", r, {cmd::AccessControl});
    nimbo->addSeparator();
    nimbo->addAction(r->action(cmd::Download));
    addSubmenu(nimbo, "&Upload", r, {cmd::UploadFiles, cmd::UploadFolder});
    nimbo->addSeparator();
    addSubmenu(nimbo, "User Account", r, {cmd::UserInfo, cmd::ChangePassword});
    nimbo->addAction(r->action(cmd::Preferences));
    nimbo->addSeparator();
    nimbo->addAction(r->action(cmd::AppExit));

    QMenu* edit = bar->addMenu("&Edit");
    edit->addAction(r->action(cmd::CopyPath));
    edit->addSeparator();
    edit->addAction(r->action(cmd::Copy));
    edit->addAction(r->action(cmd::Paste));
    edit->addSeparator();
    edit->addAction(r->action(cmd::SelectAll));
    edit->addSeparator();
    addSubmenu(edit, "Metadata", r, {cmd::SystemMetadata, cmd::UserMetadata});
    edit->addSeparator();
    edit->addAction(r->action(cmd::Search));

    QMenu* view = bar->addMenu("&View");
    view->addAction(r->action(cmd::ViewToolbar));
    view->addAction(r->action(cmd::ViewStatusBar));
    view->addAction(r->action(cmd::ViewTransfers));
    view->addSeparator();
    view->addAction(r->action(cmd::Refresh));

    QMenu* rule = bar->addMenu("&Rule");
    rule->addAction(r->action(cmd::SubmitRule));
    rule->addAction(r->action(cmd::RuleStatus));
    rule->addAction(r->action(cmd::DeleteRule));

    QMenu* help = bar->addMenu("&Help");
    help->addAction(r->action(cmd::About));

    for (QMenu* menu : {nimbo, edit, view, rule, help}) r->watchMenu(menu);
    // Both bars start visible, so their actions start checked. The action of the transfers pane is
    // prepared in createTransfersPane, where that pane starts hidden.
    for (int id : {cmd::ViewToolbar, cmd::ViewStatusBar}) {
        r->action(id)->setCheckable(true);
        r->action(id)->setChecked(true);
    }
}

void CMainFrame::createToolBar() {
    toolbar_ = addToolBar("Toolbar");
    toolbar_->setObjectName("Toolbar");
    toolbar_->setIconSize(QSize(20, 20));
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (const ToolButton& button : kToolButtons) {
        // A separator has no command and no icon names, so it must be dealt with before the router
        // and the icons are asked.
        if (button.id == 0) {
            toolbar_->addSeparator();
            continue;
        }
        QAction* act = router_->action(button.id);
        act->setIcon(*button.theme ? themedIcon(button.theme, button.icon) : bundledIcon(button.icon));
        toolbar_->addAction(act);
        // A button whose command has no menu text is named by its tooltip.
        if (plainText(act->text()).isEmpty()) toolbar_->widgetForAction(act)->setAccessibleName(act->toolTip());
    }
    // Mirrors visibility changes of any origin (such as the bar's own menu).
    connect(toolbar_, &QToolBar::visibilityChanged, this,
            [this](bool visible) { router_->action(cmd::ViewToolbar)->setChecked(visible); });
}

void CMainFrame::createResourceBar() {
    // Starts a new row, so the resource bar does not share one with the toolbar.
    addToolBarBreak();
    resourceBar_ = addToolBar("Resource bar");
    resourceBar_->setObjectName("ResourceBar");
    resourceBar_->setMovable(false);
    auto* panel = new QWidget(resourceBar_);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(6, 2, 6, 2);
    auto* label = new QLabel("Storage Resource:", panel);
    resourceBox_ = new QComboBox(panel);
    resourceBox_->setEditable(false);
    resourceBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    resourceBox_->setMinimumContentsLength(18);
    label->setBuddy(resourceBox_);
    resourceInfoButton_ = new QPushButton("...", panel);
    resourceInfoButton_->setToolTip("Show the description of the selected resource");
    resourceInfoButton_->setAccessibleName("Resource description");
    resourceInfoButton_->setMaximumWidth(resourceInfoButton_->fontMetrics().horizontalAdvance("....") + 24);
    progress_ = new QProgressBar(panel);
    progress_->setTextVisible(false);
    // QProgressBar ignores a value outside its range, and 0 is outside this one. That is why
    // StepProgress and SetProgressFraction turn a 0 into 10.
    progress_->setRange(1, 100);
    progress_->setFixedWidth(200);
    progress_->setAccessibleName("Transfer progress");
    progress_->hide();
    cancelButton_ = new QPushButton("Cancel", panel);
    cancelButton_->setToolTip("Stop the transfer after the block under way, or the call to the server");
    cancelButton_->hide();
    ServerCall::pressOnEscape(cancelButton_);
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        // One button serves both kinds of work, and transferRunning_ decides which of them is told
        // to stop.
        if (transferRunning_)
            nimboWinCancelTransfers();
        else
            ServerCall::cancel();
        // Shows that the request was taken and prevents a second press. The next long call or
        // TransferRunning enables the button again.
        cancelButton_->setEnabled(false);
    });
    layout->addWidget(label);
    layout->addWidget(resourceBox_);
    layout->addWidget(resourceInfoButton_);
    layout->addSpacing(12);
    layout->addWidget(progress_);
    layout->addWidget(cancelButton_);
    layout->addStretch(1);
    resourceBar_->addWidget(panel);
    connect(resourceInfoButton_, &QPushButton::clicked, this, [this] { router_->routeFrom(this, cmd::ResourceInfo); });
    // Runs on changes made by code too, so the document follows the box while FillResourceBox
    // empties and refills it.
    connect(resourceBox_, &QComboBox::currentIndexChanged, this,
            [this] { doc_->chosenResource = GetDefaultResource(); });
}

void CMainFrame::createStatusBar() {
    QStatusBar* bar = statusBar();
    statusText_ = new QLabel(kIdleText, bar);
    statusText_->setMinimumWidth(100);
    countsText_ = new QLabel(bar);
    countsText_->setFixedWidth(kCountsPaneWidth);
    auto* spare = new QLabel(bar);
    spare->setFixedWidth(kSparePaneWidth);
    for (QLabel* pane : {statusText_, countsText_, spare}) pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Command prompts are shown over pane 0 only.
    bar->addWidget(statusText_, 1);
    bar->addPermanentWidget(countsText_);
    bar->addPermanentWidget(spare);
    // Temporary messages cover the status label without changing its text; the end of one is
    // reported as an empty message.
    connect(bar, &QStatusBar::messageChanged, this, &CMainFrame::onStatusTipChanged);
}

void CMainFrame::createPaneShortcuts() {
    // Both keys lead to the same slot, since forward and backward are the same step with two
    // panes.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_F6), QKeySequence(Qt::SHIFT | Qt::Key_F6)}) {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, &CMainFrame::focusOtherPane);
    }
    // Shift+F10 opens the focused pane's context menu, as the Menu key does.
    auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, &CMainFrame::openPaneContextMenu);
}

void CMainFrame::openPaneContextMenu() {
    for (QAbstractItemView* pane :
         {static_cast<QAbstractItemView*>(leftView_), static_cast<QAbstractItemView*>(listView_)}) {
        if (!pane->hasFocus()) continue;
        // Without a current item the rectangle is invalid, and the menu opens at the top left
        // corner of the pane's viewport. If neither pane has the focus, no menu opens.
        const QRect current = pane->visualRect(pane->currentIndex());
        const QPoint at = current.isValid() ? current.center() : QPoint(0, 0);
        // Carries the same point twice, in viewport coordinates and in screen coordinates.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, pane->viewport()->mapToGlobal(at));
        QApplication::sendEvent(pane, &event);
        return;
    }
}

void CMainFrame::connectNamedMessages() {
    // The frame listens to its own signals. A closing metadata dialog thus goes from closedWithKey
    // through MetadataDlgClose to onMetadataDlgClose, which drops it from the lists.
    connect(this, &CMainFrame::MetadataDlgClose, this, &CMainFrame::onMetadataDlgClose);
    connect(this, &CMainFrame::statusLine, this, qOverload<const QString&>(&CMainFrame::ShowStatus));
    // Only repaints the tree; the number sent with the signal is not used and nothing is read from
    // the server.
    connect(this, &CMainFrame::refresh, this, [this](int) { leftView_->viewport()->update(); });
}

// Who is logged in where, and what the list shows.
void CMainFrame::showCollectionInTitle(const std::string& path) {
    if (!doc_->conn) return;
    const auto& user = doc_->conn->clientUser;
    // The four texts are put in by a single arg call, so a %1 inside a collection's path is not
    // taken for a place to fill. User u in zone z at /z/home/u gives "Nimbo Explorer - u@z -
    // /z/home/u".
    setWindowTitle(QStringLiteral("%1 - %2@%3 - %4")
                       .arg(kTitle, QString::fromStdString(user.userName), QString::fromStdString(user.koltZone),
                            QString::fromStdString(path)));
}

// With two panes, the next and the previous pane are the same one.
void CMainFrame::focusOtherPane() {
    // The tree also gets the focus when neither pane had it, for example from the resource box.
    if (leftView_->hasFocus())
        listView_->setFocus(Qt::OtherFocusReason);
    else
        leftView_->setFocus(Qt::OtherFocusReason);
}

void CMainFrame::onStatusTipChanged(const QString& tip) {
    // The idle text replaces whatever the label held before the prompt, including a text set by
    // ShowStatus.
    if (tip.isEmpty()) statusText_->setText(kIdleText);
}

bool CMainFrame::OnLogin() {
    CLogin dialog(nullptr);
    // An accepted dialog is not enough: it must also have brought a connection, as OnInitialUpdate
    // uses it without a test.
    if (prompts().runDialog(dialog) == QDialog::Accepted && dialog.connection) {
        doc_->conn = dialog.connection;
        doc_->loginPassword = dialog.passwordText.toStdString();
        doc_->defaultResource = dialog.defaultResource.toStdString();
        doc_->historyIndex = dialog.historyIndex;
        return true;
    }
    // Must be set before close(), so that closeEvent accepts at once, without asking the user or
    // storing the layout of a window that had no session.
    closed_ = true;
    close();
    return false;
}

void CMainFrame::OnInitialUpdate() {
    if (doc_->tempFolder.empty()) doc_->tempFolder = runTempFolder();
    const ClientConn* conn = doc_->conn;
    // Zone z and user u give /z/home/u. The connection is dereferenced here, so a successful
    // OnLogin has to come first.
    doc_->homePath = std::string("/") + conn->clientUser.koltZone + "/home/" + conn->clientUser.userName;
    leftView_->BuildInitialNodes();
    show();
    ShowStatus(QStringLiteral("getting the nimbo resouces ..."));
    doc_->resourceNames.clear();
    const int status = doc_->Read([&] { return nimboWinGetResources(doc_->conn, doc_->resourceNames); });
    ClearStatus();
    // A failed read ends the start here: the resource box is not filled and the home node is not
    // selected, but the window stays open.
    if (status < 0) {
        doc_->ReportError(QStringLiteral("Get Nimbo resources error "), status);
        return;
    }
    std::vector<std::string> groups;
    // Groups are an addition to the list. If there are none or the call fails, the box shows the
    // plain resources and no error is reported.
    if (doc_->Read([&] { return nimboWinGetResourceGroups(doc_->conn, groups); }) > 0)
        doc_->resourceNames.insert(doc_->resourceNames.end(), groups.begin(), groups.end());
    FillResourceBox(doc_->resourceNames, doc_->defaultResource);
    StopProgress();
    // Comes last, when the tree has its first nodes and the box its default resource.
    leftView_->SelectHomeNode();
}

void CMainFrame::ShowStatus(const std::string& text) { ShowStatus(QString::fromStdString(text)); }
void CMainFrame::ShowStatus(const QString& text) { statusText_->setText(text); }
// Leaves the label empty; the idle text returns only when a command prompt ends.
void CMainFrame::ClearStatus() { statusText_->clear(); }
void CMainFrame::ShowCounts(const QString& text) { countsText_->setText(text); }
QString CMainFrame::statusText() const { return statusText_->text(); }
QString CMainFrame::countsText() const { return countsText_->text(); }

void CMainFrame::StartProgress() {
    progress_->setValue(10);
    progress_->show();
}

void CMainFrame::StopProgress() { progress_->hide(); }

void CMainFrame::StepProgress() {
    // Goes round for work of unknown length: 80 gives 90, then 90 gives 100 % 100 = 0 and so 10.
    // After CompleteProgress, 110 % 100 also starts again at 10.
    const int next = (progress_->value() + 10) % 100;
    progress_->setValue(next == 0 ? 10 : next);
}

// Steps straight to the end: this runs once per transferred file, and a
// pause here would hold the window for every file of a large upload.
void CMainFrame::CompleteProgress() { progress_->setValue(100); }

void CMainFrame::SetProgressFraction(double fraction) {
    // Written as a negated range test so that NaN, for which every comparison is false, is refused
    // along with values below 0 and above 1.
    if (!(fraction >= 0.0 && fraction <= 1.0)) return;
    // The cast cuts off the decimals: 0.25 gives 25, while 0.005 gives 0 and is shown as 10, so
    // that a transfer just begun is visible.
    const int position = static_cast<int>(fraction * 100) % 100;
    progress_->setValue(position == 0 ? 10 : position);
}

void CMainFrame::TransferRunning(bool running) {
    // The flag decides what a press on the button cancels and keeps the long-call handlers away
    // from it.
    transferRunning_ = running;
    // A press in an earlier transfer left the button disabled, so it is enabled anew each time.
    cancelButton_->setEnabled(true);
    cancelButton_->setVisible(running);
}

int CMainFrame::progressPosition() const { return progress_->value(); }
// isHidden tells the bar's own state, so the answer is right even while the window itself is not
// shown.
bool CMainFrame::progressVisible() const { return !progress_->isHidden(); }

void CMainFrame::FillResourceBox(const std::vector<std::string>& names, const std::string& defaultResource) {
    QStringList sorted;
    for (const std::string& name : names) sorted << QString::fromStdString(name);
    // Sorts without regard to case; names that differ only in case keep the order in which they
    // came.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    resourceBox_->clear();
    resourceBox_->addItems(sorted);
    // The search does respect case, because two names differing only in case are two entries. An
    // empty or unknown default gives -1.
    const int chosen = defaultResource.empty() ? -1
                                               : resourceBox_->findText(QString::fromStdString(defaultResource),
                                                                        Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Needed for -1 too: Qt selects the first item when items are added to an empty box, and this
    // takes that choice back.
    resourceBox_->setCurrentIndex(chosen);
}

std::string CMainFrame::GetDefaultResource() const {
    // An empty string means that nothing is chosen, and the callers test for it.
    return resourceBox_->currentIndex() < 0 ? std::string() : resourceBox_->currentText().toStdString();
}

void CMainFrame::ShowResourceInfo() {
    const std::string name = GetDefaultResource();
    if (name.empty()) return;
    nimboWinResourceInfo info;
    const int status = doc_->Read([&] { return nimboWinGetResourceInfo(doc_->conn, name, info); });
    if (status < 0) {
        doc_->ReportError(QString::fromStdString("Query error for " + name), status, this);
        return;
    }
    CDialogWebDisp page(resourcePageHtml(name, info), this);
    prompts().runDialog(page);
}

void CMainFrame::OpenMetadataDialog(const std::string& path, int objType) {
    // One dialog is kept for each path; asking for the same path again brings the open one to the
    // front, whatever objType says.
    auto open = std::find(metaDlgPaths_.begin(), metaDlgPaths_.end(), path);
    if (open != metaDlgPaths_.end()) {
        CMetadataDlg* dlg = metaDlgs_[open - metaDlgPaths_.begin()];
        dlg->show();
        dlg->raise();
        dlg->activateWindow();
        return;
    }
    // The dialog is known by a key, as its position changes when others close. With keys 4, 5 and
    // 6 open, closing 4 moves 5 to index 0, yet key 5 still finds it.
    const int key = nextMetaDlgKey_++;
    auto* dlg = new CMetadataDlg(doc_, path, objType, key);
    connect(dlg, &CMetadataDlg::closedWithKey, this, &CMainFrame::MetadataDlgClose);
    // The three lists run in parallel: one index means the same dialog in each, so they must grow
    // and shrink together.
    metaDlgKeys_.push_back(key);
    metaDlgPaths_.push_back(path);
    metaDlgs_.push_back(dlg);
    dlg->show();
}

void CMainFrame::onMetadataDlgClose(int key) {
    auto found = std::find(metaDlgKeys_.begin(), metaDlgKeys_.end(), key);
    // A key that is no longer listed is ignored, such as one arriving after closeMetadataDialogs.
    if (found == metaDlgKeys_.end()) return;
    // Taken before the erase, which makes the iterator invalid while the other two lists still
    // need the position.
    const auto index = found - metaDlgKeys_.begin();
    // The dialog may still be inside its own close handler.
    metaDlgs_[index]->deleteLater();
    metaDlgKeys_.erase(found);
    metaDlgPaths_.erase(metaDlgPaths_.begin() + index);
    metaDlgs_.erase(metaDlgs_.begin() + index);
}

void CMainFrame::closeMetadataDialogs() {
    // Deletes at once, unlike onMetadataDlgClose, so this must not be called from inside a
    // dialog's own handler. The destructor's call after closeEvent finds the lists empty.
    for (CMetadataDlg* dlg : metaDlgs_) delete dlg;
    metaDlgs_.clear();
    metaDlgKeys_.clear();
    metaDlgPaths_.clear();
}

void CMainFrame::OpenSearchDialog(const std::string& path) {
    // A search dialog that exists already is used again with the new path, so there is one at
    // most.
    if (searchDlg_)
        searchDlg_->setSearchPath(path);
    else
        searchDlg_ = new CMetaSearchDlg(doc_, path);
    searchDlg_->show();
    searchDlg_->raise();
    searchDlg_->activateWindow();
}

bool CMainFrame::updateCommand(int id, bool& enabled) {
    // The result tells whether the command belongs to the frame; for other ids enabled stays as it
    // was. The cases must match those of runCommand.
    switch (id) {
        case cmd::Login:
        case cmd::ResourceInfo:
        case cmd::AppExit:
        case cmd::ViewToolbar:
        case cmd::ViewStatusBar:
        case cmd::ViewTransfers: enabled = true; return true;
        default: return false;
    }
}

bool CMainFrame::runCommand(int id) {
    switch (id) {
        // True means that the command was handled here, not that it succeeded, so the result of
        // the login is dropped.
        case cmd::Login: OnLogin(); return true;
        case cmd::ResourceInfo: ShowResourceInfo(); return true;
        case cmd::AppExit: close(); return true;
        case cmd::ViewToolbar: toggleBar(toolbar_, id); return true;
        case cmd::ViewStatusBar: toggleBar(statusBar(), id); return true;
        case cmd::ViewTransfers: toggleBar(transfersPane_, id); return true;
        default: return false;
    }
}

void CMainFrame::toggleBar(QWidget* bar, int id) {
    bar->setVisible(bar->isHidden());
    // Triggering a checkable action has already flipped its mark; setting it from the bar's real
    // state keeps the two in agreement.
    router_->action(id)->setChecked(!bar->isHidden());
}

bool CMainFrame::confirmedClose() { return prompts().askYesNo(this, kTitle, kExitQuestion); }

void CMainFrame::rememberDefaultResource() {
    // Nothing is written without a positive history index, nor below when no resource is chosen or
    // the choice is still the one from the login.
    if (doc_->historyIndex <= 0) return;
    const std::string chosen = GetDefaultResource();
    if (chosen.empty() || chosen == doc_->defaultResource) return;
    loginHistory::setDefaultResource(doc_->historyIndex, QString::fromStdString(chosen));
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Already closed, or the login was given up: there is nothing to ask or save.
    if (closed_) {
        event->accept();
        return;
    }
    const bool transfersRan = doc_->transfers.busy();
    // The user gets one question only: the one about transfers if any were running, otherwise the
    // plain exit question. A no to either keeps the window open and changes nothing.
    if (transfersRan ? !transfersStopped() : !confirmedClose()) {
        event->ignore();
        return;
    }
    rememberDefaultResource();
    // The layout is stored once the exit is certain and before the views are emptied.
    saveLayout();
    doc_->Disconnect();
    doc_->closing = true;
    leftView_->DeleteAllNodes();
    listView_->ClearList();
    closeMetadataDialogs();
    // Hidden so that it does not stay on the screen after the main window; the destructor deletes
    // it.
    if (searchDlg_) searchDlg_->hide();
    closed_ = true;
    event->accept();
}

void CMainFrame::createTransfersPane() {
    transfersPane_ = new CTransfersPane(doc_, this);
    addDockWidget(Qt::BottomDockWidgetArea, transfersPane_);
    transfersPane_->hide();
    // The mark follows isHidden and not the signal's argument, which is also false when the pane
    // merely lies behind another tab.
    QAction* toggle = router_->action(cmd::ViewTransfers);
    toggle->setCheckable(true);
    toggle->setChecked(false);
    // Also while the frame goes: the pane is the one that tells.
    connect(transfersPane_, &QDockWidget::visibilityChanged, toggle,
            [toggle, pane = transfersPane_] { toggle->setChecked(!pane->isHidden()); });
    connect(doc_, &CScanterDoc::transfersQueued, this, &CMainFrame::showTransfersPane);
    // TransferList sends this signal from its own thread's event loop, so the slot is not run by a
    // worker.
    connect(&doc_->transfers, &TransferList::batchFinished, this, &CMainFrame::onBatchFinished);
}

void CMainFrame::showTransfersPane() {
    // At first a few rows high: the list keeps most of the window.
    if (transfersPane_->isHidden() && !transfersPaneSized_) {
        // Set once, so a height the user has chosen survives hiding and showing the pane.
        transfersPaneSized_ = true;
        resizeDocks({transfersPane_}, {kTransfersPaneHeight}, Qt::Vertical);
    }
    transfersPane_->show();
    transfersPane_->raise();
    transfersPane_->refresh();
}

void CMainFrame::onBatchFinished(int, int done, int failed, int cancelled) {
    // Counts of zero are left out, except for done: 3, 1 and 0 give "Transfers finished: 3 done, 1
    // failed (see the Transfers pane)."
    QString text = QStringLiteral("Transfers finished: %1 done").arg(done);
    if (failed > 0) text += QStringLiteral(", %1 failed").arg(failed);
    if (cancelled > 0) text += QStringLiteral(", %1 cancelled").arg(cancelled);
    text += failed > 0 ? QStringLiteral(" (see the Transfers pane).") : QStringLiteral(".");
    // The callback holds a QPointer, which turns null when the frame is destroyed, so a late call
    // does nothing.
    showDesktopNotice(kTitle, text, windowIcon(), [frame = QPointer<CMainFrame>(this), text] {
        if (frame) frame->ShowStatus(text);
    });
}

bool CMainFrame::transfersStopped() {
    if (!prompts().askYesNo(this, kTitle, kTransfersQuestion)) return false;
    // The order matters: without the cancel first, the wait would be for whole transfers. It holds
    // this thread, hence the wait cursor, which has to be restored once for each time it is set.
    doc_->transfers.cancelAll();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    doc_->transfers.waitUntilIdle(kTransfersStopDeadline);
    QApplication::restoreOverrideCursor();
    // Tells that the user agreed to exit, even if the wait reached its deadline.
    return true;
}

void CMainFrame::saveLayout() const {
    // A QSettings made without arguments takes its place from the application's organization and
    // name, so these must be the same here and in restoreLayout. Stored are the geometry, the
    // split and the columns, not which bars are shown.
    QSettings settings;
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kSplitterKey, splitter_->saveState());
    settings.setValue(kColumnsKey, listView_->header()->saveState());
}

void CMainFrame::restoreLayout() {
    QSettings settings;
    const QByteArray geometry = settings.value(kGeometryKey).toByteArray();
    // On a first start the values are empty, and each part then keeps the size the constructor
    // gave it.
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const QByteArray panes = settings.value(kSplitterKey).toByteArray();
    if (!panes.isEmpty()) splitter_->restoreState(panes);
    const QByteArray columns = settings.value(kColumnsKey).toByteArray();
    if (!columns.isEmpty()) listView_->header()->restoreState(columns);
}
