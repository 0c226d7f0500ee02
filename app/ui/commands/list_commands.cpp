/*
 * Carries out the commands of the collection listing on the rows selected in it. updateCommand
 * decides from the selection and the copy buffer what is enabled, and runCommand passes the id to
 * a handler, which takes paths or copied records from the model before it prompts or calls the
 * server. Direct server calls run inside doc_.Read or doc_.Change, and their status decides
 * between an error report and a refresh. Listings held for a collection that was deleted or
 * renamed are dropped, so that the next look at them comes from the server.
 */
#include "commands/list_commands.h"

#include <QApplication>
#include <QClipboard>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/path_text.h"
#include "dialogs/access_ctrl.h"
#include "dialogs/dialog_web_disp.h"
#include "document/scanter_doc.h"
#include "platform/name_prompt.h"
#include "platform/prompts.h"
#include "platform/window_status.h"
#include "services/helpers.h"
#include "services/manage.h"
#include "services/sysmeta.h"
#include "services/transfer.h"
#include "views/object_list_model.h"
#include "views/scanter_view.h"
#include "views/system_metadata_page.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Full paths of rows in row order, each once (replica rows share one).
std::vector<std::string> distinctPaths(const ObjectListModel& model, const std::vector<int>& rows) {
    // The set answers whether a path was seen and the vector keeps the order, so rows a, a, b give
    // a, b. The insert copies the path, which is why it can be moved into the vector afterwards.
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (int row : rows) {
        std::string path = model.fullPathAt(row);
        if (seen.insert(path).second) paths.push_back(std::move(path));
    }
    return paths;
}

// True when a download of these paths into folder would replace a local
// file or folder, or two of them would land on the same local name.

struct RowToDelete {
    std::string path;
    std::optional<nimboWinDataobj> dataobj;  // none for a collection
};

// Deletes one row's object: a replica by its number while others remain
// (replicas counts what remains of each name), else the object or the
// collection itself.
int deleteOne(CScanterDoc& doc, const RowToDelete& row, std::map<std::string, int>& replicas) {
    // The document's setting is read anew for each row and applies to collections and data objects
    // alike.
    const bool permanent = doc.deletePermanently != 0;
    if (!row.dataobj) {
        nimboWinShowProgress("deleting collection " + row.path + "...", -1);
        const int status = doc.Change([&] { return nimboWinDeleteCollection(doc.conn, row.path, permanent, true); });
        // Listings held for the collection and what lay below it describe something that is gone,
        // so they are dropped, but only once the server has confirmed the deletion.
        if (status >= 0) doc.listings.dropTree(row.path);
        return status;
    }
    const nimboWinDataobj& d = *row.dataobj;
    // With permanent off and three rows of a.txt selected, the counts seen are 3, 2 and 1: the
    // first two calls pass the row's own replNum and the last passes -1, which addresses the
    // object as a whole. With permanent on, the row's number is passed whatever the count.
    const int replica = (permanent || replicas[d.name] > 1) ? d.replNum : -1;
    nimboWinShowProgress("deleting " + row.path + "...", -1);
    const int status =
        doc.Change([&] { return nimboWinDeleteDataobj(doc.conn, d.name, row.path, replica, permanent); });
    // Lowered only after a success, so the count keeps matching the replicas still on the server
    // when the next row of that name is handled.
    if (status >= 0) --replicas[d.name];
    return status;
}

}  // namespace

ListCommands::ListCommands(CScanterDoc& doc, CScanterView& list) : doc_(doc), list_(list) {}

// Returns true for the ids the list claims and writes enabled only for those. Commands that can
// work through several rows need at least one selected; those that act on one path need exactly
// one.
bool ListCommands::updateCommand(int id, bool& enabled) {
    const int s = list_.selectedCount();
    const ObjectListModel& model = *list_.objectModel();
    switch (id) {
        case cmd::Delete:
        case cmd::Download:
        case cmd::Replicate:
        case cmd::Copy: enabled = s >= 1; return true;
        case cmd::Rename:
        case cmd::CopyPath:
        case cmd::AccessControl:
        case cmd::UserMetadata:
        case cmd::Metadata: enabled = s == 1; return true;
        // Paste needs one selected collection as its destination and at least one collection or
        // data object in the document's copy buffer.
        case cmd::Paste:
            enabled = list_.singleCollection() && (!doc_.copiedCollections.empty() || !doc_.copiedDataobjs.empty());
            return true;
        // These follow targetCollection, so they stay enabled with nothing selected while a
        // collection is shown, and are disabled when the selection gives no single collection.
        case cmd::NewCollection:
        case cmd::UploadFolder:
        case cmd::UploadFiles: enabled = !targetCollection().empty(); return true;
        // singleRow can be negative, so this relies on dataobjAt giving null for such a row as
        // well as for a collection.
        case cmd::SystemMetadata: enabled = model.dataobjAt(list_.singleRow()) != nullptr; return true;
        case cmd::SelectAll:
        case cmd::Refresh: enabled = true; return true;
        default: return false;
    }
}

// The row is read once, before the switch. Access control, paste, copy path and metadata use it
// without testing for a negative value, so they depend on updateCommand having enabled them for a
// single row.
bool ListCommands::runCommand(int id) {
    const int row = list_.singleRow();
    const ObjectListModel& model = *list_.objectModel();
    switch (id) {
        case cmd::Delete: deleteRows(); break;
        case cmd::Rename: renameRow(); break;
        case cmd::Download: download(); break;
        case cmd::NewCollection: newCollection(); break;
        case cmd::Replicate: replicate(); break;
        case cmd::AccessControl: {
            CAccessCtrl dialog(&doc_, model.fullPathAt(row), model.objTypeAt(row), doc_.window());
            prompts().runDialog(dialog);
            break;
        }
        case cmd::Copy: list_.CopySelection(); break;
        case cmd::Paste: doc_.PasteCopy(model.fullPathAt(row)); break;
        case cmd::SelectAll: list_.selectAll(); break;
        case cmd::Refresh: doc_.ReadListing(doc_.currentCollection); break;
        case cmd::UploadFolder: uploadFolder(); break;
        case cmd::UploadFiles: uploadFiles(); break;
        case cmd::CopyPath: QApplication::clipboard()->setText(qs(model.fullPathAt(row))); break;
        case cmd::SystemMetadata: showSystemMetadata(); break;
        case cmd::UserMetadata:
        case cmd::Metadata: Q_EMIT doc_.metadataWanted(model.fullPathAt(row), model.objTypeAt(row)); break;
        default: return false;
    }
    return true;
}

// Works in four steps: list what will go, ask, delete row by row until one fails, then read the
// listing again whatever the outcome.
void ListCommands::deleteRows() {
    const std::vector<int> rows = list_.selectedRowNumbers();
    if (rows.empty()) return;
    const ObjectListModel& model = *list_.objectModel();
    QString question =
        QStringLiteral("This will delete selected datasets and all selected collections recursively. Are you sure?\n");
    const std::vector<std::string> paths = distinctPaths(model, rows);
    // The question names at most ten paths, so that a large selection still fits in a message box.
    // Twelve paths give ten lines and "... and 2 more"; exactly ten give no such line.
    const size_t shown = std::min<size_t>(paths.size(), 10);
    for (size_t i = 0; i < shown; ++i) question += "\n" + qs(paths[i]);
    if (paths.size() > shown) question += QStringLiteral("\n... and %1 more").arg(paths.size() - shown);
    if (!prompts().askYesNo(doc_.window(), QString(), question)) return;
    // The rows stay as they are until the end: the listing is read once then.
    std::vector<RowToDelete> doomed;
    // Path and record are copied out of the model, since a server call may run an event loop that
    // refills the list. The reverse iterators put the last selected row first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        doomed.push_back(
            {model.fullPathAt(*it), model.dataobjAt(*it) ? std::optional(*model.dataobjAt(*it)) : std::nullopt});
    // Each replica is a row of its own in the shown listing, so counting rows by name gives the
    // replicas of each object. The count covers unselected rows too: deleting one of three
    // replicas must not be taken for deleting the last.
    std::map<std::string, int> replicas;
    for (const nimboWinDataobj& d : doc_.shown().dataobjs) ++replicas[d.name];
    doc_.display().StartProgress();
    int status = 0;
    // The first failure ends the loop. Rows deleted before it stay deleted, and the rows after it
    // are not tried.
    for (const RowToDelete& row : doomed) {
        status = deleteOne(doc_, row, replicas);
        if (status < 0) {
            doc_.ReportError(qs("Delete Operation error for " + row.path), status);
            break;
        }
    }
    doc_.display().StopProgress();
    // Read after a failure as well, because earlier rows may already be gone. The status check
    // below keeps the success message from appearing after an error.
    doc_.ReadListing(doc_.currentCollection);
    if (status >= 0) doc_.display().ShowStatus(QStringLiteral("Delete Operation finished."));
}

void ListCommands::renameRow() {
    const int row = list_.singleRow();
    if (row < 0) return;
    const ObjectListModel& model = *list_.objectModel();
    // Path and record are copied before the name prompt, so the rename still addresses the row
    // that was selected if the model changes meanwhile.
    const std::string oldPath = model.fullPathAt(row);
    const std::optional<nimboWinDataobj> dataobj =
        model.dataobjAt(row) ? std::optional(*model.dataobjAt(row)) : std::nullopt;
    std::string newName;
    if (!askItemName(doc_.window(), QStringLiteral("Change Name"),
                     QStringLiteral("The input collection or dataset name is invalid!"),
                     QStringLiteral("A collection or dataset name cannot contain '/' character(s)!"), newName))
        return;
    int status = 0;
    // A data object is renamed by its parent collection and name, a collection by two full paths.
    // Renaming "/z/home/a" to b therefore needs "/z/home/b" to be built from the parent first.
    if (dataobj) {
        status =
            doc_.Change([&] { return nimboWinRenameDataobj(doc_.conn, dataobj->parentColl, dataobj->name, newName); });
    } else {
        std::string parent;
        nimboWinGetParentPath(oldPath, parent);
        const std::string newPath = joinPath(parent, newName);
        status = doc_.Change([&] { return nimboWinRenameCollection(doc_.conn, oldPath, newPath); });
        // Only a collection can have listings held under its old path; after the rename nothing is
        // found there any more.
        if (status == 0) doc_.listings.dropTree(oldPath);
    }
    // Any status other than zero counts as a failure here, positive values included.
    if (status != 0) {
        doc_.ReportError(QStringLiteral("Rename Operation error "), status);
        return;
    }
    doc_.ReadListing(doc_.currentCollection);
    doc_.display().ShowStatus(QStringLiteral("Rename operation succeeded."));
}

void ListCommands::download() {
    const std::vector<std::string> paths = distinctPaths(*list_.objectModel(), list_.selectedRowNumbers());
    if (paths.empty()) return;
    std::string folder;
    doc_.ChooseLocalFolder(folder);
    // An empty folder means none was chosen, so nothing is started.
    if (folder.empty()) return;
    // Queued downloads return at once and leave the progress display alone. The direct way below
    // holds on until DownloadInto has its final status.
    if (doc_.backgroundTransfers) {
        doc_.QueueDownloads(paths, folder, doc_.window());
        return;
    }
    doc_.display().StartProgress();
    ScopedProgressHook hook;
    const int status = doc_.DownloadInto(paths, folder, doc_.window());
    if (status < 0) {
        doc_.display().StopProgress();
        doc_.ReportTransferFailure(QStringLiteral("Downlod Operation error "), status, kDownloadCancelled);
        return;
    }
    doc_.display().ShowStatus(QStringLiteral("Downalod collection(s)/file(s) finished."));
    doc_.display().StopProgress();
}

std::string ListCommands::targetCollection() const {
    if (list_.selectedCount() == 0) return doc_.currentCollection;
    const nimboWinCollection* row = list_.objectModel()->collectionAt(list_.singleRow());
    // Callers take the empty string as no target: newCollection and both uploads return at once,
    // and updateCommand disables them.
    return row ? row->fullPath : std::string();
}

// What changed in path: read at once when shown, else when next shown.
void ListCommands::changedOnServer(const std::string& path) {
    // With "/z/home" shown and an upload into its selected row "/z/home/sub", only the held
    // listing of sub is dropped and the shown list is not read again.
    if (path == doc_.currentCollection)
        doc_.ReadListing(path);
    else
        doc_.listings.drop(path);
}

void ListCommands::newCollection() {
    const std::string parent = targetCollection();
    if (parent.empty()) return;
    std::string name;
    if (!askCollectionName(doc_.window(), QStringLiteral("New Collection"), name)) return;
    const std::string newPath = joinPath(parent, name);
    const int status = doc_.Change([&] { return nimboWinCreateCollection(doc_.conn, newPath); });
    if (status != 0) {
        doc_.ReportError(qs("mkColl() error for " + newPath), status);
        return;
    }
    // The parent is brought up to date before the message opens, so the new collection can already
    // be seen behind it when the parent is shown.
    changedOnServer(parent);
    prompts().message(doc_.window(), QString(), QStringLiteral("The new sub-collection is created."),
                      Prompts::Icon::Information);
}

void ListCommands::replicate() {
    const std::vector<std::string> paths = distinctPaths(*list_.objectModel(), list_.selectedRowNumbers());
    if (paths.empty()) return;
    // The resource is settled before the question, so the user is not asked to confirm something
    // that has nowhere to go.
    const std::string resource = doc_.ResourceOrWarn();
    if (resource.empty()) return;
    if (!prompts().askYesNo(doc_.window(), QString(),
                            QStringLiteral("This will replicate the selected collections/datasets recursively into "
                                           "default resource. Are you sure?")))
        return;
    if (doc_.backgroundTransfers) {
        doc_.QueueReplicas(paths, resource);
        return;
    }
    // One call carries all the paths, so a single status stands for the whole selection and the
    // error text names no path.
    const int status = doc_.Change([&] { return nimboWinReplicate(doc_.conn, paths, resource); });
    if (status != 0) {
        doc_.ReportError(QStringLiteral("Replaicate operation error "), status);
        return;
    }
    doc_.ReadListing(doc_.currentCollection);
}

void ListCommands::showSystemMetadata() {
    const nimboWinDataobj* found = list_.objectModel()->dataobjAt(list_.singleRow());
    if (!found) return;
    // Copied because the read below may run an event loop that refills the model, which would
    // leave found pointing at a record that no longer exists.
    const nimboWinDataobj d = *found;
    nimboWinSystemMetadata meta;
    const int status = doc_.Read([&] { return nimboWinGetSystemMetadata(doc_.conn, d.parentColl, d.name, meta); });
    if (status < 0) {
        doc_.ReportError(QStringLiteral("Query System Metadata error: "), status);
        return;
    }
    CDialogWebDisp dialog(systemMetadataPage(meta), doc_.window());
    prompts().runDialog(dialog);
}

void ListCommands::uploadFolder() {
    const std::string path = targetCollection();
    if (path.empty()) return;
    nimboWinCollection created;
    // Every outcome but kUploadNotStarted refreshes the target, since an upload that broke off may
    // still have stored something. The record in created is not used further.
    if (doc_.UploadFolder(path, created) != kUploadNotStarted) changedOnServer(path);
}

void ListCommands::uploadFiles() {
    const std::string path = targetCollection();
    if (path.empty()) return;
    std::vector<nimboWinDataobj> uploaded;
    if (doc_.UploadFiles(path, uploaded) != kUploadNotStarted) changedOnServer(path);
}
