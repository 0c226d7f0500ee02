#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QAction;
class QMenu;

// Command ids of the explorer's menus, toolbar, accelerators and context menus.
namespace cmd {
inline constexpr int NewCollection = 32826;
inline constexpr int Delete = 32778;
inline constexpr int Rename = 32843;
inline constexpr int Replicate = 32823;
inline constexpr int AccessControl = 32825;
inline constexpr int Download = 32774;
inline constexpr int UploadFiles = 32930;
inline constexpr int UploadFolder = 32929;
inline constexpr int UserInfo = 32935;
inline constexpr int ChangePassword = 32944;
inline constexpr int Preferences = 32939;
inline constexpr int AppExit = 57665;
inline constexpr int CopyPath = 32936;
inline constexpr int Copy = 57634;
inline constexpr int Paste = 57637;
inline constexpr int SelectAll = 32850;
inline constexpr int SystemMetadata = 32991;
inline constexpr int UserMetadata = 32990;
inline constexpr int Search = 32957;
inline constexpr int ViewToolbar = 59392;
inline constexpr int ViewStatusBar = 59393;
inline constexpr int Refresh = 32931;
inline constexpr int SubmitRule = 32945;
inline constexpr int RuleStatus = 32946;
inline constexpr int DeleteRule = 32947;
inline constexpr int About = 57664;
inline constexpr int JumpToParent = 32792;
inline constexpr int Metadata = 32941;  // toolbar button: the selection's user metadata
inline constexpr int Login = 32927;
inline constexpr int ResourceInfo = 1192;
inline constexpr int Query = 32771;
inline constexpr int Restore = 33001;  // rows below the trash: back where they were removed from
inline constexpr int EmptyTrash = 33002;
inline constexpr int ViewTransfers = 33003;  // the Transfers pane
}  // namespace cmd

// Texts of one command: menu text ("&" marks mnemonics, "\t" the shown
// shortcut), toolbar tooltip and status-bar prompt. Empty texts are absent.
struct CommandTexts {
    int id;
    const char* menuText;
    const char* tooltip;
    const char* prompt;
};
// The texts of a command id; a command without texts gets empty ones.
const CommandTexts& commandTexts(int id);

// Anything that may handle commands: a view, the document, the frame or the
// application. updateCommand says whether this handler handles the id and,
// when it does, whether the command is enabled now; runCommand acts and
// returns true when it handled the id.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    virtual bool updateCommand(int id, bool& enabled) { return false; }
    virtual bool runCommand(int id) { return false; }
};

// One QAction per command id, routed to the focused view (else the view
// focused last), then the document, the frame and the application; the first
// handler that handles an id acts. An id nobody handles is disabled.
class CommandRouter : public QObject {
    Q_OBJECT
public:
    explicit CommandRouter(QObject* parent = nullptr);

    // The shared action of an id, created on first use with the id's texts.
    QAction* action(int id);

    // A view handles commands while it or a child of it has the focus.
    void addView(QWidget* view, CommandHandler* handler);
    void setDocument(CommandHandler* handler) { document_ = handler; }
    void setFrame(CommandHandler* handler) { frame_ = handler; }
    void setApplication(CommandHandler* handler) { application_ = handler; }
    // Stops following the focus and forgets every handler: the first step of
    // a shutdown, before the windows go (their destruction moves the focus).
    void detach();

    // The handler of a view's commands; null for a widget that is no view.
    CommandHandler* handlerOf(const QWidget* view) const;
    // The view commands go to now (the focused one, else the last focused).
    CommandHandler* activeView() const;
    QWidget* activeViewWidget() const { return activeView_; }

    // Runs the id through the chain; false when nobody handled it.
    bool route(int id);
    // Runs the id through the chain starting at handler (context menus).
    bool routeFrom(CommandHandler* handler, int id);
    bool isEnabled(int id);

    // Recomputes the enabled state of every action (after a selection, focus
    // or copy-buffer change). Menus recompute theirs when they open.
    void updateAll();
    // Makes the menu recompute its actions whenever it is about to show.
    void watchMenu(QMenu* menu);

    // An action for a context menu: its own text, enabled and routed from
    // the given handler, then the document, frame and application.
    QAction* contextAction(QMenu* menu, int id, const QString& text, CommandHandler* handler);

Q_SIGNALS:
    // Emitted after a command ran (anything may have changed).
    void commandFinished(int id);

private:
    std::vector<CommandHandler*> chainFrom(CommandHandler* first) const;
    void onFocusChanged(QWidget* old, QWidget* now);
    bool enabledIn(const std::vector<CommandHandler*>& chain, int id) const;
    bool runIn(const std::vector<CommandHandler*>& chain, int id);

    std::map<int, QAction*> actions_;
    std::vector<std::pair<QPointer<QWidget>, CommandHandler*>> views_;
    QPointer<QWidget> activeView_;
    CommandHandler* document_ = nullptr;
    CommandHandler* frame_ = nullptr;
    CommandHandler* application_ = nullptr;
};
