/*
 * Turns command ids into shared QActions and sends a triggered id along a chain of handlers that
 * starts at a view. enabledIn and runIn walk the same chain by the same rule, so what an action
 * shows and what it does agree: the first handler whose updateCommand returns true decides. Focus
 * changes move activeView_, and updateAll then recomputes the actions made so far. Handlers are
 * held as plain pointers the router does not own, so they must live until detach or outlive the
 * router.
 */
#include "platform/commands.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

#include <algorithm>

namespace {

// Searched from the top, so the first row of an id counts. An id without a row, such as
// cmd::Restore, gets kNoTexts.
const CommandTexts kTexts[] = {
    {cmd::NewCollection, "&Collection...", "Create Collection", "Create a new collection."},
    {cmd::Delete, "&Delete", "", "Delete an item."},
    {cmd::Rename, "Rena&me...", "", "Rename datasets and collections."},
    {cmd::Replicate, "&Replicate", "Replicate", "Replicate dataset(s) in the default resource."},
    {cmd::AccessControl, "&Access Control...", "Access Control", "Specify access control for selected item(s)."},
    {cmd::Download, "Do&wnload...", "Download", "Download items to your workstation."},
    {cmd::UploadFiles, "Upload Files ...", "Upload File(s)", "Upload local files into Nimbo"},
    {cmd::UploadFolder, "Upload a Folder ...", "Upload Folder", "Upload a local folder into Nimbo"},
    {cmd::UserInfo, "User Info", "", ""},
    {cmd::ChangePassword, "Change Password ...", "", ""},
    {cmd::Preferences, "Preferences ...", "", ""},
    {cmd::AppExit, "&Close", "", "Exit"},
    {cmd::CopyPath, "Copy Nimbo Path to Clipboard", "", ""},
    {cmd::Copy, "&Copy\tCtrl+C", "", "Copy the selection."},
    {cmd::Paste, "&Paste\tCtrl+V", "", "Paste cut or copied items."},
    {cmd::SelectAll, "Select &All\tCtrl+A", "", ""},
    {cmd::SystemMetadata, "System Metadata ...", "", ""},
    {cmd::UserMetadata, "User Metadata ...", "", ""},
    {cmd::Search, "Search ...", "Search", "Search "},
    {cmd::ViewToolbar, "T&oolbar", "", "Show or hide the toolbar"},
    {cmd::ViewStatusBar, "S&tatus Bar", "", "Show or hide the status bar"},
    {cmd::ViewTransfers, "T&ransfers", "", "Show or hide the Transfers pane"},
    {cmd::Refresh, "Refresh", "Refresh", "Refresh"},
    {cmd::SubmitRule, "Submit an Nimbo Rule ...", "", ""},
    {cmd::RuleStatus, "Check Status of Pending Rule(s) ...", "", ""},
    {cmd::DeleteRule, "Delete Pending Rule(s) ...", "", ""},
    {cmd::About, "&About Nimbo Explorer...", "", ""},
    {cmd::JumpToParent, "", "Jump to Parent", "Jumps up to the parent of this node."},
    {cmd::Metadata, "", "Metadata", "View or edit metadata"},
    {cmd::Query, "&Query...", "", ""},
};

const CommandTexts kNoTexts{0, "", "", ""};

// Accelerators: Ctrl+C/Ctrl+Insert and Ctrl+V/Shift+Insert, and the keys a
// desktop file manager uses for the same commands.
QList<QKeySequence> shortcutsOf(int id) {
    // Copy and Paste take the platform's own list of bindings, which may hold several keys; the
    // other ids name theirs here.
    switch (id) {
        case cmd::Copy: return QKeySequence::keyBindings(QKeySequence::Copy);
        case cmd::Paste: return QKeySequence::keyBindings(QKeySequence::Paste);
        case cmd::Delete: return {QKeySequence(Qt::Key_Delete)};
        case cmd::Rename: return {QKeySequence(Qt::Key_F2)};
        case cmd::Refresh: return {QKeySequence(Qt::Key_F5)};
        case cmd::JumpToParent: return {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::ALT | Qt::Key_Up)};
        case cmd::Search: return {QKeySequence(Qt::CTRL | Qt::Key_F)};
        case cmd::SelectAll: return {QKeySequence(Qt::CTRL | Qt::Key_A)};
        case cmd::NewCollection: return {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)};
        case cmd::Download: return {QKeySequence(Qt::CTRL | Qt::Key_S)};
        case cmd::UploadFiles: return {QKeySequence(Qt::CTRL | Qt::Key_U)};
        case cmd::UploadFolder: return {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U)};
        case cmd::CopyPath: return {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)};
        case cmd::UserMetadata: return {QKeySequence(Qt::ALT | Qt::Key_Return)};
        case cmd::SystemMetadata: return {QKeySequence(Qt::CTRL | Qt::Key_I)};
        case cmd::AccessControl: return {QKeySequence(Qt::CTRL | Qt::Key_P)};
        case cmd::Replicate: return {QKeySequence(Qt::CTRL | Qt::Key_R)};
        case cmd::AppExit: return {QKeySequence(Qt::CTRL | Qt::Key_Q)};
        default: return {};
    }
}

// Climbs from widget through its parents, so a widget is inside itself and a null widget is inside
// nothing.
bool isInside(const QWidget* widget, const QWidget* container) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == container) return true;
    return false;
}

}  // namespace

const CommandTexts& commandTexts(int id) {
    for (const CommandTexts& t : kTexts)
        if (t.id == id) return t;
    return kNoTexts;
}

CommandRouter::CommandRouter(QObject* parent) : QObject(parent) {
    // qApp must exist by now, so the application object is built before the router.
    connect(qApp, &QApplication::focusChanged, this, &CommandRouter::onFocusChanged);
}

// The actions survive this, but the chain from the active view is empty afterwards: isEnabled and
// route return false for any id.
void CommandRouter::detach() {
    disconnect(qApp, &QApplication::focusChanged, this, &CommandRouter::onFocusChanged);
    views_.clear();
    activeView_ = nullptr;
    document_ = frame_ = application_ = nullptr;
}

QAction* CommandRouter::action(int id) {
    auto found = actions_.find(id);
    if (found != actions_.end()) return found->second;
    const CommandTexts& texts = commandTexts(id);
    auto* act = new QAction(QString::fromUtf8(texts.menuText), this);
    act->setData(id);
    // With no tooltip set, Qt derives one from the action's text, so an empty entry is skipped
    // rather than set.
    if (*texts.tooltip) act->setToolTip(QString::fromUtf8(texts.tooltip));
    if (*texts.prompt) act->setStatusTip(QString::fromUtf8(texts.prompt));
    act->setShortcuts(shortcutsOf(id));
    // The enabled state is not relied on here: route asks the handlers again when the action
    // fires.
    connect(act, &QAction::triggered, this, [this, id] { route(id); });
    actions_.emplace(id, act);
    act->setEnabled(isEnabled(id));
    return act;
}

void CommandRouter::addView(QWidget* view, CommandHandler* handler) {
    views_.emplace_back(view, handler);
    // The first view added is the target until a view gets the focus, so commands reach a view
    // from the start.
    if (!activeView_) activeView_ = view;
}

CommandHandler* CommandRouter::handlerOf(const QWidget* view) const {
    // The QPointer turns null when its view is destroyed. Testing it first keeps such an entry
    // from matching a null view and returning a handler that may be gone too.
    for (const auto& [widget, handler] : views_)
        if (widget && widget == view) return handler;
    return nullptr;
}

// Null before any view is added and after the active one is destroyed; the chain then starts at
// the document.
CommandHandler* CommandRouter::activeView() const {
    for (const auto& [widget, handler] : views_)
        if (widget && widget == activeView_) return handler;
    return nullptr;
}

// When the focus goes to a widget outside the views, or leaves the application (now is null),
// activeView_ stays, so a click in the toolbar still acts on the view used last. Where views nest,
// the one added first wins.
void CommandRouter::onFocusChanged(QWidget*, QWidget* now) {
    for (const auto& [widget, handler] : views_) {
        if (widget && now && isInside(now, widget)) {
            activeView_ = widget;
            break;
        }
    }
    updateAll();
}

std::vector<CommandHandler*> CommandRouter::chainFrom(CommandHandler* first) const {
    std::vector<CommandHandler*> chain;
    // Nulls and repeats are left out, so a handler is asked once: chainFrom(document_) gives
    // document, frame, application.
    for (CommandHandler* h : {first, document_, frame_, application_})
        if (h && std::find(chain.begin(), chain.end(), h) == chain.end()) chain.push_back(h);
    return chain;
}

bool CommandRouter::enabledIn(const std::vector<CommandHandler*>& chain, int id) const {
    for (CommandHandler* h : chain) {
        bool enabled = false;
        // Claiming an id ends the walk even when the answer is disabled: if the view returns true
        // with enabled false, the result is false, although the frame might have enabled it.
        if (h->updateCommand(id, enabled)) return enabled;
    }
    return false;
}

bool CommandRouter::runIn(const std::vector<CommandHandler*>& chain, int id) {
    for (CommandHandler* h : chain) {
        bool enabled = false;
        if (!h->updateCommand(id, enabled)) continue;
        // False here means the command was refused, and later handlers are not tried; callers
        // cannot tell this from an id nobody handles.
        if (!enabled) return false;
        bool ran = h->runCommand(id);
        // Emitted whatever runCommand returned, and before the actions are recomputed, so changes
        // made by directly connected slots count in updateAll.
        Q_EMIT commandFinished(id);
        updateAll();
        return ran;
    }
    return false;
}

bool CommandRouter::isEnabled(int id) { return enabledIn(chainFrom(activeView()), id); }

bool CommandRouter::route(int id) { return runIn(chainFrom(activeView()), id); }

bool CommandRouter::routeFrom(CommandHandler* handler, int id) { return runIn(chainFrom(handler), id); }

void CommandRouter::updateAll() {
    // One chain serves all actions, since the active view is the same for each.
    const auto chain = chainFrom(activeView());
    for (auto& [id, act] : actions_) act->setEnabled(enabledIn(chain, id));
}

void CommandRouter::watchMenu(QMenu* menu) { connect(menu, &QMenu::aboutToShow, this, &CommandRouter::updateAll); }

// The action belongs to the menu and is not kept in actions_, so updateAll does not reach it: its
// enabled state is that of the moment it was added. handler is captured as a plain pointer and
// must live as long as the action can fire.
QAction* CommandRouter::contextAction(QMenu* menu, int id, const QString& text, CommandHandler* handler) {
    auto* act = menu->addAction(text);
    act->setData(id);
    act->setEnabled(enabledIn(chainFrom(handler), id));
    connect(act, &QAction::triggered, this, [this, handler, id] { routeFrom(handler, id); });
    return act;
}
