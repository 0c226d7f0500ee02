// The document's own commands: the account page, the password, the
// preferences, the rules, the search and the jump to the parent.
#include "commands/doc_commands.h"

#include "dialogs/change_passwd_dlg.h"
#include "dialogs/dialog_web_disp.h"
#include "dialogs/preference_dlg.h"
#include "dialogs/rule_status_dlg.h"
#include "dialogs/submit_rule_dlg.h"
#include "document/account_page.h"
#include "document/scanter_doc.h"
#include "platform/prompts.h"
#include "services/account.h"

namespace {

// The lambda captures info by reference, so the read fills the struct in place and the page is
// built from it only after a status of zero or more. A failed read reports its error and opens no
// dialog.
void showAccountPage(CScanterDoc& doc) {
    nimboWinUserInfo info;
    // Needs a live connection, because conn is dereferenced here. updateCommand enables UserInfo
    // only while conn is set.
    const std::string user = doc.conn->clientUser.userName;
    const int status = doc.Read([&] { return nimboWinGetUserInfo(doc.conn, user, info); });
    if (status < 0) {
        doc.ReportError(QStringLiteral("nimbo Get User Info() error: "), status);
        return;
    }
    CDialogWebDisp dialog(accountPage(*doc.conn, info), doc.window());
    prompts().runDialog(dialog);
}

}  // namespace

// The return value says whether this handler claims the id; enabled is written only when it does.
// An unknown id leaves enabled as the caller passed it.
bool DocCommands::updateCommand(int id, bool& enabled) {
    const ClientConn* conn = doc_.conn;
    const std::string& currentCollection = doc_.currentCollection;
    switch (id) {
        case cmd::UserInfo:
        case cmd::ChangePassword:
        case cmd::Preferences:
        case cmd::SubmitRule:
        case cmd::RuleStatus:
        case cmd::DeleteRule: enabled = conn != nullptr; return true;
        case cmd::Search: enabled = conn != nullptr && !currentCollection.empty(); return true;
        // The root has no parent to go to: "/a/b" enables the command, while "/" and an empty path
        // do not.
        case cmd::JumpToParent: enabled = !currentCollection.empty() && currentCollection != "/"; return true;
        // Claimed but kept disabled; runCommand has no case for it and would return false.
        case cmd::Query: enabled = false; return true;
        default: return false;
    }
}

// Each dialog lives on the stack of its case block, so it exists only until runDialog returns and
// the block ends.
bool DocCommands::runCommand(int id) {
    QWidget* window = doc_.window();
    switch (id) {
        case cmd::UserInfo: showAccountPage(doc_); break;
        case cmd::ChangePassword: {
            CChangePasswdDlg dialog(&doc_, window);
            prompts().runDialog(dialog);
            break;
        }
        case cmd::Preferences: {
            CPreferenceDlg dialog(&doc_, window);
            prompts().runDialog(dialog);
            break;
        }
        case cmd::SubmitRule: {
            CSubmitNimboRuleDlg dialog(&doc_, window);
            prompts().runDialog(dialog);
            break;
        }
        // RuleStatus and DeleteRule open the same dialog class and differ only in the title passed
        // to it.
        case cmd::RuleStatus: {
            CRuleStatusDlg dialog(&doc_, QStringLiteral("Pending Rule Status Dialog"), window);
            prompts().runDialog(dialog);
            break;
        }
        case cmd::DeleteRule: {
            CRuleStatusDlg dialog(&doc_, QStringLiteral("Delete Pending Rule Dialog"), window);
            prompts().runDialog(dialog);
            break;
        }
        case cmd::Search: Q_EMIT doc_.searchWanted(doc_.currentCollection); break;
        case cmd::JumpToParent: doc_.JumpToParent(); break;
        default: return false;
    }
    return true;
}

DocCommands::DocCommands(CScanterDoc& doc) : doc_(doc) {}
