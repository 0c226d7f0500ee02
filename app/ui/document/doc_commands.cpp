// The document's commands and the operations both views and the search
// dialog call: uploads, pastes, download-and-open, the account page, and the
// operations that keep the listing, the list and the tree in step.
#include <QFile>
#include <QFileInfo>
#include <QMimeData>

#include <algorithm>

#include "document/account_page.h"
#include "document/run_temp_folder.h"
#include "application/scanter_app.h"
#include "document/scanter_doc.h"
#include "dialogs/change_passwd_dlg.h"
#include "dialogs/dialog_web_disp.h"
#include "dialogs/preference_dlg.h"
#include "dialogs/rule_status_dlg.h"
#include "dialogs/submit_rule_dlg.h"
#include "frame/main_frame.h"
#include "core/error_codes.h"
#include "ops/paths.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "services/account.h"
#include "services/helpers.h"
#include "services/manage.h"
#include "services/transfer.h"
#include "views/drop_data.h"
#include "views/left_view.h"
#include "platform/path_text.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

const QString kTrashUpload = QStringLiteral("The upload operation is not allowed in trash area!");
const QString kUploadCancelled = QStringLiteral("Upload cancelled; nothing was changed on the server.");
const QString kPartUploadCancelled =
    QStringLiteral("Upload cancelled; what was uploaded before the cancel stays on the server, the rest was not sent.");

// Item i of n of an operation starts: it fills its share of the bar.
void showItemStart(const std::string& text, int i, int n) {
    nimboWinSetProgressSpan(double(i) / n, double(i + 1) / n);
    nimboWinShowProgress(text, double(i) / n);
}

// The status text of a cancelled upload after done of its items finished.
QString uploadCancelledText(size_t done) { return done == 0 ? kUploadCancelled : kPartUploadCancelled; }

// Extensions of files that run when opened.
const char* const kWarningTypes[] = {"exe", "bat", "pl", "sh", "desktop"};

bool isWarningType(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const QString ext = qs(name.substr(dot + 1));
    return std::any_of(std::begin(kWarningTypes), std::end(kWarningTypes),
                       [&](const char* t) { return ext.compare(QLatin1String(t), Qt::CaseInsensitive) == 0; });
}

void showAccountPage(CScanterDoc& doc) {
    nimboWinUserInfo info;
    const std::string user = doc.conn->clientUser.userName;
    const int status = doc.Read([&] { return nimboWinGetUserInfo(doc.conn, user, info); });
    if (status < 0) {
        doc.ReportError(QStringLiteral("nimbo Get User Info() error: "), status);
        return;
    }
    CDialogWebDisp dialog(accountPage(*doc.conn, info), doc.frame());
    prompts().runDialog(dialog);
}

}  // namespace

// --- commands ---

bool CScanterDoc::updateCommand(int id, bool& enabled) {
    switch (id) {
        case cmd::UserInfo:
        case cmd::ChangePassword:
        case cmd::Preferences:
        case cmd::SubmitRule:
        case cmd::RuleStatus:
        case cmd::DeleteRule:
            enabled = conn != nullptr;
            return true;
        case cmd::Search:
            enabled = conn != nullptr && !currentCollection.empty();
            return true;
        case cmd::JumpToParent: {
            const QTreeWidgetItem* node = leftView() ? leftView()->selectedNode() : nullptr;
            enabled = node && node->parent();
            return true;
        }
        case cmd::Query:
            enabled = false;
            return true;
        default:
            return false;
    }
}

bool CScanterDoc::runCommand(int id) {
    switch (id) {
        case cmd::UserInfo: showAccountPage(*this); break;
        case cmd::ChangePassword: {
            CChangePasswdDlg dialog(this, frame_);
            prompts().runDialog(dialog);
            break;
        }
        case cmd::Preferences: {
            CPreferenceDlg dialog(this, frame_);
            prompts().runDialog(dialog);
            break;
        }
        case cmd::SubmitRule: {
            CSubmitNimboRuleDlg dialog(this, frame_);
            prompts().runDialog(dialog);
            break;
        }
        case cmd::RuleStatus: {
            CRuleStatusDlg dialog(this, QStringLiteral("Pending Rule Status Dialog"), frame_);
            prompts().runDialog(dialog);
            break;
        }
        case cmd::DeleteRule: {
            CRuleStatusDlg dialog(this, QStringLiteral("Delete Pending Rule Dialog"), frame_);
            prompts().runDialog(dialog);
            break;
        }
        case cmd::Search: frame_->OpenSearchDialog(currentCollection); break;
        case cmd::JumpToParent:
            if (leftView()) leftView()->SelectParent();
            break;
        default: return false;
    }
    return true;
}

// --- uploads ---

namespace {

// The resource of an upload, or "" after telling the user why there is none.
std::string uploadResource(CMainFrame* frame, bool intoTrash) {
    if (!intoTrash) return frame->DefaultResourceOrWarn();
    prompts().message(frame, QString(), kTrashUpload, Prompts::Icon::Warning);
    return {};
}

}  // namespace

int CScanterDoc::UploadFolder(const std::string& targetColl, nimboWinCollection& out) {
    const std::string resource = uploadResource(frame_, IsTrashPath(targetColl));
    if (resource.empty()) return -1;
    std::string local;
    ChooseLocalFolder(local);
    if (local.empty()) return -1;
    frame_->ShowStatus(QStringLiteral("uploading a folder ..."));
    frame_->StartProgress();
    const bool overwrite = overwriteOnUpload != 0;
    int status = 0;
    {
        ScopedProgressHook hook;
        status = Change(
            [&] { return nimboWinUploadFolder(conn, resource, targetColl, local, overwrite, out); });
    }
    frame_->StopProgress();
    if (status < 0) {
        frame_->ClearStatus();
        // A folder is many files: some may be on the server already.
        ReportTransferFailure(QStringLiteral("Uploading folder error "), status, kPartUploadCancelled);
        return -1;
    }
    frame_->ShowStatus(QStringLiteral("Upload Local Folder finished."));
    return 0;
}

int CScanterDoc::UploadFiles(const std::string& targetColl, std::vector<nimboWinDataobj>& out) {
    const std::string resource = uploadResource(frame_, IsTrashPath(targetColl));
    if (resource.empty()) return -1;
    const QStringList files = prompts().chooseFiles(frame_, QStringLiteral("Upload Files"), QString());
    if (files.isEmpty()) return -1;
    frame_->ShowStatus(QStringLiteral("uploading file(s) ..."));
    frame_->StartProgress();
    const bool overwrite = overwriteOnUpload != 0;
    ScopedProgressHook hook;
    for (int i = 0; i < files.size(); ++i) {
        const QString& file = files[i];
        if (file == ".") continue;
        const std::string local = file.toStdString();
        showItemStart("Uploading " + local, i, files.size());
        nimboWinDataobj uploaded;
        const int status = Change(
            [&] { return nimboWinUploadFile(conn, resource, targetColl, local, overwrite, uploaded); });
        if (status < 0) {
            frame_->ClearStatus();
            frame_->StopProgress();
            ReportTransferFailure(qs("Uploading File(s) error for " + targetColl), status,
                                  uploadCancelledText(out.size()));
            return -1;
        }
        out.push_back(uploaded);
        frame_->CompleteProgress();
    }
    frame_->ShowStatus(QStringLiteral("Upload Local File(s) finished!"));
    frame_->StopProgress();
    return 0;
}

bool CScanterDoc::UploadDroppedItems(const QMimeData* data, const std::string& targetColl) {
    const QStringList paths = localDropPaths(data);
    if (paths.isEmpty()) return false;
    if (!prompts().askYesNo(
            frame_, QString(),
            QStringLiteral("Nimbo will upload selected local files and folders into '%1'. Are you Sure?")
                .arg(qs(targetColl))))
        return false;
    const std::string resource = frame_->GetDefaultResource();
    frame_->ShowStatus(QStringLiteral("uploading local file(s) or folder(s) from drag-drop ..."));
    frame_->StartProgress();
    // One hook for the whole drop: a Cancel stops the items still to come.
    ScopedProgressHook hook;
    for (int i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        const QFileInfo info(path);
        const std::string local = path.toStdString();
        if (!info.exists()) {
            frame_->StopProgress();
            prompts().message(frame_, QString(), QStringLiteral("Failed to stat file: %1.").arg(path),
                              Prompts::Icon::Warning);
            return false;
        }
        int status = 0;
        QString failure;
        showItemStart({}, i, paths.size());
        if (info.isFile()) {
            nimboWinDataobj uploaded;
            status = Change(
                [&] { return nimboWinUploadFile(conn, resource, targetColl, local, true, uploaded); });
            failure = QStringLiteral("Upload file '%1' failed. Uploading operation quit.").arg(path);
        } else if (info.isDir()) {
            nimboWinCollection uploaded;
            status = Change(
                [&] { return nimboWinUploadFolder(conn, resource, targetColl, local, true, uploaded); });
            failure = QStringLiteral("Upload folder '%1' failed. Uploading operation quit.").arg(path);
        }
        if (status < 0) {
            frame_->ClearStatus();
            frame_->StopProgress();
            ReportTransferFailure(failure, status, uploadCancelledText(info.isDir() ? 1 : static_cast<size_t>(i)));
            // What arrived before the cancel is shown.
            return status == USER_TRANSFER_CANCELLED && i > 0;
        }
    }
    frame_->ShowStatus(QStringLiteral("Upload file(s) or folder(s) finished."));
    frame_->StopProgress();
    return true;
}

// --- pastes ---

void CScanterDoc::PasteMove(const std::string& targetColl) {
    if (copiedCollections.empty() && copiedDataobjs.empty()) {
        frame_->ShowStatus(QStringLiteral("No buffered data for the operation."));
        return;
    }
    switch (CheckPasteTarget(targetColl)) {
        case 1: frame_->ShowStatus(QStringLiteral("The destinated collection is among buffered data.")); return;
        case 2: frame_->ShowStatus(QStringLiteral("The destinated collection is descendant of buffered data.")); return;
        default: break;
    }
    frame_->ShowStatus(QStringLiteral("Moving buffered nimbo data/collections into selected collection..."));
    std::vector<std::string> sources;
    for (const nimboWinCollection& c : copiedCollections) sources.push_back(c.fullPath);
    for (const nimboWinDataobj& d : copiedDataobjs) sources.push_back(childPath(d.parentColl, d.name));
    for (const std::string& source : sources) {
        const int status = Change([&] { return nimboWinPasteMove(conn, targetColl, {source}); });
        if (status < 0) {
            frame_->ClearStatus();
            ReportError(QStringLiteral("Move nimbo data/collection() error: "), status);
            return;
        }
    }
    frame_->ShowStatus(QStringLiteral("Move Data finished."));
}

void CScanterDoc::PasteCopy(const std::string& targetColl) {
    if (copiedCollections.empty() && copiedDataobjs.empty()) return;
    const std::string resource = frame_->DefaultResourceOrWarn();
    if (resource.empty()) return;
    frame_->ShowStatus(QStringLiteral("copying buffered nimbo data/collections into selected collection..."));
    const bool overwrite = overwriteOnPaste != 0;
    auto copyOne = [&](const std::string& source) {
        const int status =
            Change([&] { return nimboWinPasteCopy(conn, resource, targetColl, {source}, overwrite); });
        if (status >= 0) return true;
        frame_->ClearStatus();
        ReportError(QStringLiteral("Paste nimbo data/collection() error: "), status);
        return false;
    };
    const std::vector<nimboWinCollection> collections = copiedCollections;
    const std::vector<nimboWinDataobj> dataobjs = copiedDataobjs;
    for (const nimboWinCollection& c : collections) {
        if (isSameOrBelow(targetColl, c.fullPath)) {
            frame_->ClearStatus();
            prompts().message(frame_, QString(),
                              "The collection, " + qs(c.fullPath) + ", cannot be pasted into itself or its descendant!",
                              Prompts::Icon::Warning);
            return;
        }
        if (!copyOne(c.fullPath)) return;
    }
    for (const nimboWinDataobj& d : dataobjs)
        if (!copyOne(childPath(d.parentColl, d.name))) return;
    frame_->ShowStatus(QStringLiteral("Paste Buffered Data/Collection finished."));
    if (listShowsCollection == 1) RefreshTree();
}

int CScanterDoc::CheckPasteTarget(const std::string& targetColl) const {
    for (const nimboWinCollection& c : copiedCollections) {
        if (targetColl == c.fullPath) return 1;
        if (isSameOrBelow(targetColl, c.fullPath)) return 2;
    }
    return 0;
}

// --- download and open ---

void CScanterDoc::DownloadAndOpen(const std::string& collPath, const std::string& dataName) {
    if (isWarningType(dataName) &&
        !prompts().askYesNo(frame_, QString(),
                            QStringLiteral("Wanring: The selected file is an executable. Are you sure you want to run "
                                           "the executable in your machine?")))
        return;
    const int nameStatus = checkLocalNameFromServer(dataName);
    if (nameStatus < 0) {
        ReportError(QStringLiteral("Downlod Operation error "), nameStatus);
        return;
    }
    if (tempFolder.empty()) tempFolder = runTempFolder();
    if (tempFolder.empty()) {
        prompts().message(frame_, QString(), QStringLiteral("Cannot create the temporary folder for downloads."),
                          Prompts::Icon::Warning);
        return;
    }
    const QString local = qs(childPath(tempFolder, dataName));
    const QFileInfo existing(local);
    if ((existing.exists() || existing.isSymLink()) && !QFile::remove(local)) {
        prompts().message(frame_, QString(),
                          QStringLiteral("Failed to delete the file with same filename in temp directory."),
                          Prompts::Icon::Warning);
        return;
    }
    const std::string source = childPath(collPath, dataName);
    const std::string folder = tempFolder;
    const int status = Change([&] { return nimboWinDownload(conn, source, folder, false, true); });
    if (status < 0) {
        ReportError(QStringLiteral("Downlod Operation error "), status);
        return;
    }
    const QFileInfo downloaded(local);
    if (downloaded.isSymLink() || !downloaded.isFile() ||
        !QFile::setPermissions(local, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        ReportError(QStringLiteral("Downlod Operation error "), USER_INPUT_PATH_ERR);
        return;
    }
    prompts().openLocalFile(local);
}

void CScanterDoc::ChooseLocalFolder(std::string& folder) {
    const QString chosen = prompts().chooseFolder(frame_, QStringLiteral("Place downloads in folder:"), QString());
    if (!chosen.isEmpty()) folder = chosen.toStdString();
}

bool CScanterDoc::IsTrashPath(const std::string& path) {
    const size_t first = path.find('/', 1);
    if (path.empty() || first == std::string::npos) return false;
    const std::string rest = path.substr(first + 1);
    const size_t next = rest.find('/', 1);
    if (next == std::string::npos) return false;
    return rest.compare(0, next, "trash") == 0;
}

// --- keeping the listing, the list and the tree in step ---

void CScanterDoc::RemoveCachedCollection(const std::string& collPath) {
    auto it = std::find_if(childCollections.begin(), childCollections.end(),
                           [&](const nimboWinCollection& c) { return c.fullPath == collPath; });
    if (it != childCollections.end()) childCollections.erase(it);
    if (leftView()) leftView()->RemoveCachedCollection(collPath);
}

void CScanterDoc::RemoveCachedDataobj(const std::string& name, const std::string& parentColl, int replNum) {
    auto it = std::find_if(childDataobjs.begin(), childDataobjs.end(), [&](const nimboWinDataobj& d) {
        return d.name == name && d.parentColl == parentColl && d.replNum == replNum;
    });
    if (it != childDataobjs.end()) childDataobjs.erase(it);
    if (leftView()) leftView()->RemoveCachedDataobj(name, parentColl, replNum);
}

void CScanterDoc::RenameCachedCollection(const std::string& oldPath, const std::string& newName) {
    std::string parent;
    nimboWinGetParentPath(oldPath, parent);
    for (nimboWinCollection& c : childCollections) {
        if (c.fullPath != oldPath) continue;
        c.fullPath = childPath(parent, newName);
        c.name = newName;
        break;
    }
    if (leftView()) leftView()->RenameCachedCollection(oldPath, newName);
}

void CScanterDoc::RenameCachedDataobjs(const std::string& oldName, const std::string& newName) {
    for (nimboWinDataobj& d : childDataobjs)
        if (d.name == oldName) d.name = newName;
    if (leftView()) leftView()->RenameCachedDataobjs(oldName, newName);
}

bool CScanterDoc::IsLastReplica(const std::string& name) const {
    return std::count_if(childDataobjs.begin(), childDataobjs.end(),
                         [&](const nimboWinDataobj& d) { return d.name == name; }) < 2;
}

void CScanterDoc::RefreshTree() {
    if (leftView()) leftView()->Refresh();
}

void CScanterDoc::OpenSubCollection(const std::string& collPath) {
    if (leftView()) leftView()->SelectChild(collPath);
}
