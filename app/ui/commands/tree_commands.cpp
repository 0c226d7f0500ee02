/*
 * Carries out the commands of the collection tree on the document's current collection. runCommand
 * checks that a node is selected, copies the path once and gives it to a handler, so no handler
 * holds on to a tree node across a prompt or a server call. Handlers that change the server do so
 * through doc_.Change or the document's transfer methods and then read the affected listing again.
 * Deleting and renaming also drop the listings held below the old path and move the view to a
 * collection that still exists.
 */
#include "commands/tree_commands.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QTreeWidgetItem>

#include "core/error_codes.h"
#include "core/path_text.h"
#include "dialogs/access_ctrl.h"
#include "document/overwrite_choice.h"
#include "document/scanter_doc.h"
#include "platform/name_prompt.h"
#include "platform/prompts.h"
#include "platform/window_status.h"
#include "services/browse.h"
#include "services/helpers.h"
#include "services/manage.h"
#include "services/transfer.h"
#include "views/left_view.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

const QString kUnknownError = QStringLiteral("An unknow error occured!");

std::string parentOf(const std::string& path) {
    std::string parent;
    nimboWinGetParentPath(path, parent);
    return parent;
}

}  // namespace

TreeCommands::TreeCommands(CScanterDoc& doc, CLeftView& tree) : doc_(doc), tree_(tree) {}

// Returns true for every id the tree claims. Most need only a selected node, since a node always
// stands for one collection and there is no selection count to check.
bool TreeCommands::updateCommand(int id, bool& enabled) {
    switch (id) {
        case cmd::NewCollection:
        case cmd::Delete:
        case cmd::Rename:
        case cmd::Replicate:
        case cmd::Download:
        case cmd::UploadFiles:
        case cmd::UploadFolder:
        case cmd::AccessControl:
        case cmd::Copy:
        case cmd::CopyPath:
        case cmd::UserMetadata:
        case cmd::Metadata:
        case cmd::Refresh: enabled = tree_.selectedNode() != nullptr; return true;
        // Looks only at the copy buffer; runCommand is what stops a paste when no node is
        // selected.
        case cmd::Paste: enabled = !doc_.copiedCollections.empty() || !doc_.copiedDataobjs.empty(); return true;
        // Claimed and disabled, because the tree offers neither; runCommand has no case for them.
        case cmd::SystemMetadata:
        case cmd::SelectAll: enabled = false; return true;
        default: return false;
    }
}

bool TreeCommands::runCommand(int id) {
    // Without a selected node the command counts as handled and nothing happens.
    if (!tree_.selectedNode()) return true;
    // Every server call and prompt runs an event loop that may rebuild
    // nodes: the handlers work on the path.
    const std::string path = doc_.currentCollection;
    // path is a copy, so it keeps naming the same collection even if currentCollection changes
    // while a handler is still running.
    switch (id) {
        case cmd::NewCollection: newCollection(path); break;
        case cmd::Delete: deleteCollection(path); break;
        case cmd::Rename: renameCollection(path); break;
        case cmd::Replicate: replicate(path); break;
        case cmd::Download: download(path); break;
        case cmd::UploadFiles: uploadFiles(path); break;
        case cmd::UploadFolder: uploadFolder(path); break;
        case cmd::AccessControl: {
            CAccessCtrl dialog(&doc_, path, NIMBO_WIN_COLLECTION, doc_.window());
            prompts().runDialog(dialog);
            break;
        }
        case cmd::Copy: copy(path); break;
        case cmd::Paste: doc_.PasteCopy(path); break;
        case cmd::CopyPath: QApplication::clipboard()->setText(qs(path)); break;
        case cmd::UserMetadata:
        case cmd::Metadata: Q_EMIT doc_.metadataWanted(path, NIMBO_WIN_COLLECTION); break;
        case cmd::Refresh: tree_.Refresh(); break;
        default: return false;
    }
    return true;
}

void TreeCommands::newCollection(const std::string& path) {
    std::string name;
    if (!askCollectionName(doc_.window(), QStringLiteral("New Collection"), name)) return;
    const std::string newPath = joinPath(path, name);
    const int status = doc_.Change([&] { return nimboWinCreateCollection(doc_.conn, newPath); });
    if (status < 0) {
        doc_.ReportError(qs("mkColl() error for " + newPath), status);
        return;
    }
    // The parent gained an entry, so its listing is the one read again; the new collection itself
    // is not opened.
    doc_.ReadListing(path);
}

void TreeCommands::deleteCollection(const std::string& path) {
    // Refuses the root, a path the tree has no node for and a top node, since the steps after a
    // deletion need a parent to fall back on.
    if (path == "/" || !tree_.nodeWithPath(path) || !tree_.nodeWithPath(path)->parent()) {
        prompts().message(doc_.window(), QString(), kUnknownError, Prompts::Icon::Warning);
        return;
    }
    const QString question =
        QStringLiteral("This will delete the selected collection and its contents recursively. Are you sure?\n\n") +
        qs(path);
    if (!prompts().askYesNo(doc_.window(), QString(), question)) return;
    const bool permanent = doc_.deletePermanently != 0;
    const int status = doc_.Change([&] { return nimboWinDeleteCollection(doc_.conn, path, permanent, true); });
    if (status < 0) {
        doc_.ReportError(qs("Delete Operation error for " + path), status);
        return;
    }
    // The order matters: the listings of the deleted tree go first, then the parent is read
    // without it, and last the view moves there, because the collection it was showing no longer
    // exists.
    const std::string parent = parentOf(path);
    doc_.listings.dropTree(path);
    doc_.ReadListing(parent);
    doc_.ShowCollection(parent);
}

void TreeCommands::renameCollection(const std::string& oldPath) {
    std::string name;
    if (!askCollectionName(doc_.window(), QStringLiteral("Change Collection Name"), name)) return;
    // The root has no parent to join a new name to, so it is refused before any path is built.
    if (oldPath == "/") {
        prompts().message(doc_.window(), QString(), kUnknownError, Prompts::Icon::Warning);
        return;
    }
    const std::string parent = parentOf(oldPath);
    // Only the last part changes: "/z/home/a" with the name b becomes "/z/home/b".
    const std::string newPath = joinPath(parent, name);
    const int status = doc_.Change([&] { return nimboWinRenameCollection(doc_.conn, oldPath, newPath); });
    if (status < 0) {
        doc_.ReportError(qs("Rename Coll error for " + oldPath), status);
        return;
    }
    // The old path is dropped with everything below it, and the parent is read so that it lists
    // the new name before the view is sent to newPath.
    doc_.listings.dropTree(oldPath);
    doc_.ReadListing(parent);
    doc_.ShowCollection(newPath);
}

void TreeCommands::replicate(const std::string& path) {
    // Asked for first, so that without a resource the confirmation does not appear.
    const std::string resource = doc_.ResourceOrWarn();
    if (resource.empty()) return;
    if (!prompts().askYesNo(doc_.window(), QString(),
                            QStringLiteral("This will replicate the selected collection and its contents recursively "
                                           "into default resource. Are you sure?\n\n") +
                                qs(path)))
        return;
    // A queued replication returns at once, so neither the listing is read nor the success status
    // shown from here.
    if (doc_.backgroundTransfers) {
        doc_.QueueReplicas({path}, resource);
        return;
    }
    // The service takes a list of paths; the tree passes a list of one.
    const int status = doc_.Change([&] { return nimboWinReplicate(doc_.conn, {path}, resource); });
    if (status < 0) {
        doc_.ReportError(qs("replicate collection() error for " + path), status);
        return;
    }
    doc_.ReadListing(path);
    doc_.display().ShowStatus(QStringLiteral("The selected collection has been succesfully replicated!"));
}

void TreeCommands::download(const std::string& path) {
    std::string folder;
    doc_.ChooseLocalFolder(folder);
    if (folder.empty()) return;
    std::string leaf;
    nimboWinGetLeafName(path, leaf);
    // Looks for the collection's own name inside the chosen folder: for "/z/home/data" and "/tmp"
    // it tests "/tmp/data". The question comes only when that exists, and a no ends the download
    // before anything is written.
    if (QFileInfo::exists(qs(joinPath(folder, leaf))) &&
        !prompts().askYesNo(doc_.window(), QString(), QStringLiteral("The local folder already exists. Override?")))
        return;
    if (doc_.backgroundTransfers) {
        // The question about the folder was asked already.
        doc_.QueueDownloads({path}, folder, doc_.window(), false);
        return;
    }
    doc_.display().StartProgress();
    int status = 0;
    {
        // The inner block ends the hook and the overwrite choice before the progress display is
        // stopped and any failure is reported.
        ScopedProgressHook hook;
        OverwriteChoice choice(doc_.window(), false);
        status = doc_.DownloadCollection(path, folder, choice);
    }
    doc_.display().StopProgress();
    // A cancel is a nonzero status too, so it also goes through this report, which is given
    // kDownloadCancelled for the purpose.
    if (status != 0) doc_.ReportTransferFailure(qs("Download error for " + path), status, kDownloadCancelled);
    // A failure still ends with the status that the download is over; a
    // cancel keeps the status that says nothing more was written.
    if (status != USER_TRANSFER_CANCELLED) doc_.display().ShowStatus(QStringLiteral("Download Collection finished."));
}

// After an upload, whole or in part, the listing is what the server holds.
void TreeCommands::uploadFolder(const std::string& path) {
    nimboWinCollection created;
    if (doc_.UploadFolder(path, created) != kUploadNotStarted) doc_.ReadListing(path);
}

void TreeCommands::uploadFiles(const std::string& path) {
    // Filled by the upload but not used afterwards, because the listing read from the server takes
    // its place.
    std::vector<nimboWinDataobj> uploaded;
    if (doc_.UploadFiles(path, uploaded) != kUploadNotStarted) doc_.ReadListing(path);
}

void TreeCommands::copy(const std::string& path) {
    // Replaces the whole copy buffer with this one collection, stored as a copy of its record.
    // Data objects copied earlier are cleared so that a paste does not bring them along.
    doc_.copiedCollections = {*CLeftView::collectionOf(tree_.nodeWithPath(path))};
    doc_.copiedDataobjs.clear();
    // Sent after both lists are set, so receivers see the finished buffer.
    Q_EMIT doc_.copyBufferChanged();
}
