// The operations of the document that the views, the commands and the
// search dialog share: uploads, pastes, download-and-open.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>

#include <algorithm>
#include <set>

#include "core/error_codes.h"
#include "core/path_text.h"
#include "document/overwrite_choice.h"
#include "document/run_temp_folder.h"
#include "document/scanter_doc.h"
#include "ops/paths.h"
#include "platform/drop_data.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "platform/window_status.h"
#include "services/browse.h"
#include "services/helpers.h"
#include "services/manage.h"
#include "services/transfer.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

const QString kTrashUpload = QStringLiteral("The upload operation is not allowed in trash area!");
const QString kUploadCancelled = QStringLiteral("Upload cancelled; nothing was changed on the server.");
const QString kPartUploadCancelled =
    QStringLiteral("Upload cancelled; what was uploaded before the cancel stays on the server, the rest was not sent.");

// Item i of n of an upload starts: it fills its share of the bar, and its
// status texts say what happens to it.
void showUploadStart(const std::string& local, int i, int n) {
    // With n = 4, item i = 1 gets the stretch from 0.25 to 0.5. The casts to double matter, since
    // i / n as integers would be 0 for each item. n must not be 0; both callers pass the size of a
    // list they have already found not empty.
    nimboWinSetProgressItem("Uploading", double(i) / n, double(i + 1) / n);
    nimboWinShowProgress("Uploading " + local, double(i) / n);
}

// The status text of a cancelled upload after done of its items finished.
QString uploadCancelledText(size_t done) { return done == 0 ? kUploadCancelled : kPartUploadCancelled; }

// Extensions of files that run when opened.
const char* const kWarningTypes[] = {"exe", "bat", "pl", "sh", "desktop"};

// Looks only at what follows the last dot, ignoring case: "setup.tar.SH" yields "SH" and matches
// "sh". A name without a dot is not matched, and neither is one that ends in a dot, because its
// extension is empty.
bool isWarningType(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const QString ext = qs(name.substr(dot + 1));
    return std::any_of(std::begin(kWarningTypes), std::end(kWarningTypes),
                       [&](const char* t) { return ext.compare(QLatin1String(t), Qt::CaseInsensitive) == 0; });
}

}  // namespace

// --- uploads ---

// The resource of an upload, or "" after telling the user why there is none.
std::string CScanterDoc::uploadResource(bool intoTrash) {
    // An empty result is the signal to give up. The callers return on it without a message of
    // their own, so the user must have been told by the time this returns.
    if (!intoTrash) return ResourceOrWarn();
    prompts().message(window_, QString(), kTrashUpload, Prompts::Icon::Warning);
    return {};
}

// Collections and data objects go into one set, because an incoming item can collide with either
// kind. The two listings are read independently: one that fails adds no names, while the other
// still counts. Callers take this once before their loop and look up leaf names in it, not full
// paths.
std::set<std::string> CScanterDoc::TakenNames(const std::string& coll) {
    std::set<std::string> names;
    std::vector<nimboWinCollection> colls;
    std::vector<nimboWinDataobj> dataobjs;
    if (Read([&] { return nimboWinGetChildCollections(conn, coll, colls); }) >= 0)
        for (const nimboWinCollection& c : colls) names.insert(c.name);
    if (Read([&] { return nimboWinGetChildDataobjs(conn, coll, dataobjs); }) >= 0)
        for (const nimboWinDataobj& d : dataobjs) names.insert(d.name);
    return names;
}

// Returns 0 after a finished upload, the negative status of a failed one, and kUploadNotStarted
// when the user backed out, no resource was available or the work went to the queue. A caller can
// therefore rely on out only when the result is 0.
int CScanterDoc::UploadFolder(const std::string& targetColl, nimboWinCollection& out) {
    // Tested before the chooser opens, so nobody picks a folder for an upload that would then be
    // refused.
    const std::string resource = uploadResource(IsTrashPath(targetColl));
    if (resource.empty()) return kUploadNotStarted;
    std::string local;
    ChooseUploadFolder(local);
    if (local.empty()) return kUploadNotStarted;
    if (backgroundTransfers) {
        QueueUploads({qs(local)}, targetColl, resource, false);
        // Queued work has produced nothing to hand back yet, so the caller gets the same answer as
        // for an upload that never began and out stays as it was.
        return kUploadNotStarted;
    }
    display().ShowStatus(QStringLiteral("uploading a folder ..."));
    display().StartProgress();
    // One flag covers the whole folder. Unlike UploadFiles, this path asks no question for each
    // name that is already taken.
    const bool overwrite = overwriteOnUpload != 0;
    int status = 0;
    {
        // The inner braces end the hook as soon as the server call returns, before the progress
        // bar is stopped and any failure is reported.
        ScopedProgressHook hook;
        status = Change([&] { return nimboWinUploadFolder(conn, resource, targetColl, local, overwrite, out); });
    }
    display().StopProgress();
    if (status < 0) {
        display().ClearStatus();
        // A folder is many files: some may be on the server already.
        ReportTransferFailure(QStringLiteral("Uploading folder error "), status, kPartUploadCancelled);
        return status;
    }
    display().ShowStatus(QStringLiteral("Upload Local Folder finished."));
    return 0;
}

// Stops at the first failure and returns its status; what was downloaded before that stays on
// disk. Skipped items do not count as failures, so a run in which everything was skipped still
// returns 0. The same choice object is handed on to DownloadCollection, so the questions for
// top-level names and for files inside merged folders share one state.
int CScanterDoc::DownloadInto(const std::vector<std::string>& paths, const std::string& folder, QWidget* window) {
    OverwriteChoice choice(window, false);
    for (const std::string& path : paths) {
        std::string leaf;
        nimboWinGetLeafName(path, leaf);
        // The local counterpart of the item: "/z/home/a.txt" going into "/tmp/d" is checked as
        // "/tmp/d/a.txt". Whether that path exists decides what forName is told, and whether it is
        // a directory decides between merging and a plain download.
        const QFileInfo local(qs(joinPath(folder, leaf)));
        const OverwriteChoice::Decision decision = choice.forName(qs(leaf), local.exists());
        // Reported as a cancelled transfer, so the caller can tell a stop by the user from a run
        // that reached its end.
        if (decision == OverwriteChoice::Decision::Stop) return USER_TRANSFER_CANCELLED;
        if (decision == OverwriteChoice::Decision::Skip) continue;
        // A folder replaced is merged with, asking about each file in it.
        const int status = local.isDir() ? DownloadCollection(path, folder, choice)
                                         : Change([&] { return nimboWinDownload(conn, path, folder, true, true); });
        if (status < 0) return status;
    }
    return 0;
}

// Puts each kept item to the user and returns those to be fetched again. The list is taken by
// value because it is sorted here, which makes the questions follow path order and keeps files of
// one subfolder together.
std::vector<TransferItem> CScanterDoc::ChooseReplacements(std::vector<TransferItem> kept, const std::string& folder,
                                                          OverwriteChoice& choice) {
    std::sort(kept.begin(), kept.end(),
              [](const TransferItem& a, const TransferItem& b) { return a.localPath < b.localPath; });
    std::vector<TransferItem> replaced;
    for (const TransferItem& item : kept) {
        // Shows the path relative to the download folder: with folder "/home/u/dl" (10
        // characters), "/home/u/dl/a/b.txt" is cut at 11 and becomes "a/b.txt". The min keeps
        // substr from throwing when a path is shorter than the cut; the name is then empty.
        const QString name = qs(item.localPath.substr(std::min(item.localPath.size(), folder.size() + 1)));
        const OverwriteChoice::Decision decision = choice.forName(name, true);
        // A stop also drops the replacements already agreed to, so none of them is fetched. The
        // empty list looks the same as "nothing to replace", which is why the caller has to ask
        // choice.stopped().
        if (decision == OverwriteChoice::Decision::Stop) return {};
        if (decision == OverwriteChoice::Decision::Replace) replaced.push_back(item);
    }
    return replaced;
}

// Works in two passes. The first downloads the collection and collects in kept the items that
// still need a decision; the second fetches just those the user chose to replace. All questions
// are thus asked between the passes, not in the middle of a transfer.
int CScanterDoc::DownloadCollection(const std::string& path, const std::string& folder, OverwriteChoice& choice) {
    std::vector<TransferItem> kept;
    int status = Change([&] { return nimboWinDownloadKeeping(conn, path, folder, kept); });
    if (status < 0) return status;
    const std::vector<TransferItem> replaced = ChooseReplacements(std::move(kept), folder, choice);
    // Must come before the test for an empty list: a stop leaves replaced empty too and would
    // otherwise be returned as success.
    if (choice.stopped()) return USER_TRANSFER_CANCELLED;
    if (replaced.empty()) return 0;
    return Change([&] {
        for (const TransferItem& item : replaced) {
            // The first item that fails ends the pass and its status becomes the result of the
            // whole download; items replaced before it keep their new content.
            const int got = nimboWinGetItem(conn, item, true, false);
            if (got < 0) return got;
        }
        return 0;
    });
}

// Adds to out each file that arrived, in the order chosen. After a failure out still holds the
// files sent before it, although the return value is the negative status. A stop at a question is
// not a failure: it returns 0 with the files finished so far.
int CScanterDoc::UploadFiles(const std::string& targetColl, std::vector<nimboWinDataobj>& out) {
    const std::string resource = uploadResource(IsTrashPath(targetColl));
    if (resource.empty()) return kUploadNotStarted;
    const QStringList files = ChooseUploadFiles();
    if (files.isEmpty()) return kUploadNotStarted;
    if (backgroundTransfers) {
        // The pattern matches every entry except one that is exactly ".", so "." is dropped while
        // ".profile" and "./a" stay. The direct upload below skips the same entry inside its loop.
        QueueUploads(files.filter(QRegularExpression("^(?!\\.$)")), targetColl, resource, true);
        return kUploadNotStarted;
    }
    display().ShowStatus(QStringLiteral("uploading file(s) ..."));
    display().StartProgress();
    // Read before the first file is sent, so the questions compare against what the collection
    // held when the upload began.
    const std::set<std::string> taken = TakenNames(targetColl);
    OverwriteChoice choice(window_, overwriteOnUpload != 0);
    ScopedProgressHook hook;
    for (int i = 0; i < files.size(); ++i) {
        const QString& file = files[i];
        if (file == ".") continue;
        const std::string local = file.toStdString();
        const QString leaf = QFileInfo(file).fileName();
        const OverwriteChoice::Decision decision = choice.forName(leaf, taken.count(leaf.toStdString()) > 0);
        // Leaves the loop, not the method, so the bar is still stopped and the closing text can
        // tell a stop from a normal finish.
        if (decision == OverwriteChoice::Decision::Stop) break;
        if (decision == OverwriteChoice::Decision::Skip) continue;
        const bool overwrite = decision == OverwriteChoice::Decision::Replace;
        showUploadStart(local, i, files.size());
        nimboWinDataobj uploaded;
        const int status =
            Change([&] { return nimboWinUploadFile(conn, resource, targetColl, local, overwrite, uploaded); });
        if (status < 0) {
            display().ClearStatus();
            display().StopProgress();
            // The size of out selects the text for a cancel: 0 says nothing was changed on the
            // server, 1 or more says that the earlier files stay there.
            ReportTransferFailure(qs("Uploading File(s) error for " + targetColl), status,
                                  uploadCancelledText(out.size()));
            return status;
        }
        out.push_back(uploaded);
        display().CompleteProgress();
    }
    display().StopProgress();
    display().ShowStatus(choice.stopped() ? uploadCancelledText(out.size())
                                          : QStringLiteral("Upload Local File(s) finished!"));
    return 0;
}

// The result tells the caller whether the drop was taken up. It is true when the items were
// queued, when the loop ran to its end and when the user stopped at a question. It is false when
// the data holds no local paths, the user declines, an item no longer exists or an upload fails,
// except for a cancel after at least one finished item.
bool CScanterDoc::UploadDroppedItems(const QMimeData* data, const std::string& targetColl) {
    const QStringList paths = localDropPaths(data);
    if (paths.isEmpty()) return false;
    if (!prompts().askYesNo(
            window_, QString(),
            QStringLiteral("Nimbo will upload selected local files and folders into '%1'. Are you Sure?")
                .arg(qs(targetColl))))
        return false;
    const std::string resource = chosenResource;
    if (backgroundTransfers) {
        QueueUploads(paths, targetColl, resource, true);
        return true;
    }
    display().ShowStatus(QStringLiteral("uploading local file(s) or folder(s) from drag-drop ..."));
    display().StartProgress();
    const std::set<std::string> taken = TakenNames(targetColl);
    OverwriteChoice choice(window_, overwriteOnUpload != 0);
    // One hook for the whole drop: a Cancel stops the items still to come.
    ScopedProgressHook hook;
    // Counts finished items; skipped ones are left out. It picks the cancel text and decides the
    // result when a transfer is cancelled.
    int sent = 0;
    for (int i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        const QFileInfo info(path);
        const std::string local = path.toStdString();
        const OverwriteChoice::Decision decision =
            choice.forName(info.fileName(), taken.count(info.fileName().toStdString()) > 0);
        if (decision == OverwriteChoice::Decision::Stop) break;
        if (decision == OverwriteChoice::Decision::Skip) continue;
        const bool overwrite = decision == OverwriteChoice::Decision::Replace;
        if (!info.exists()) {
            display().StopProgress();
            prompts().message(window_, QString(), QStringLiteral("Failed to stat file: %1.").arg(path),
                              Prompts::Icon::Warning);
            return false;
        }
        int status = 0;
        QString failure;
        showUploadStart(local, i, paths.size());
        if (info.isFile()) {
            nimboWinDataobj uploaded;
            status = Change([&] { return nimboWinUploadFile(conn, resource, targetColl, local, overwrite, uploaded); });
            failure = QStringLiteral("Upload file '%1' failed. Uploading operation quit.").arg(path);
        } else if (info.isDir()) {
            nimboWinCollection uploaded;
            status =
                Change([&] { return nimboWinUploadFolder(conn, resource, targetColl, local, overwrite, uploaded); });
            failure = QStringLiteral("Upload folder '%1' failed. Uploading operation quit.").arg(path);
        }
        if (status < 0) {
            display().ClearStatus();
            display().StopProgress();
            // A folder passes 1 even when it is the first item, because some of its files may have
            // arrived before it broke off; claiming that nothing changed could be untrue. A single
            // file passes sent, so cancelling the very first one does report no change.
            ReportTransferFailure(failure, status, uploadCancelledText(info.isDir() ? 1 : static_cast<size_t>(sent)));
            // What arrived before the cancel is shown.
            return status == USER_TRANSFER_CANCELLED && sent > 0;
        }
        ++sent;
    }
    display().StopProgress();
    display().ShowStatus(choice.stopped() ? uploadCancelledText(static_cast<size_t>(sent))
                                          : QStringLiteral("Upload file(s) or folder(s) finished."));
    return true;
}

// --- pastes ---

void CScanterDoc::PasteMove(const std::string& targetColl) {
    if (copiedCollections.empty() && copiedDataobjs.empty()) {
        display().ShowStatus(QStringLiteral("No buffered data for the operation."));
        return;
    }
    // Both refusals come before the first server call, so a paste onto or below a buffered
    // collection leaves everything where it was.
    switch (CheckPasteTarget(targetColl)) {
        case 1: display().ShowStatus(QStringLiteral("The destinated collection is among buffered data.")); return;
        case 2:
            display().ShowStatus(QStringLiteral("The destinated collection is descendant of buffered data."));
            return;
        default: break;
    }
    display().ShowStatus(QStringLiteral("Moving buffered nimbo data/collections into selected collection..."));
    std::vector<std::string> sources;
    for (const nimboWinCollection& c : copiedCollections) sources.push_back(c.fullPath);
    for (const nimboWinDataobj& d : copiedDataobjs) sources.push_back(joinPath(d.parentColl, d.name));
    std::vector<std::string> sourceParents;
    int status = 0;
    for (const std::string& source : sources) {
        // Each source moves in a call of its own. If the third of five fails, the first two have
        // moved and are recorded below, and the last two are not tried.
        status = Change([&] { return nimboWinPasteMove(conn, targetColl, {source}); });
        if (status < 0) break;
        std::string parent;
        nimboWinGetParentPath(source, parent);
        sourceParents.push_back(parent);
        // Reached only after the move succeeded. The old path no longer holds the item, so
        // whatever the listings keep for it and below it has to go.
        listings.dropTree(source);
    }
    // What the server holds now, in every place the move touched.
    ReadListing(targetColl);
    // unique removes only neighbouring duplicates, hence the sort: parents "/z/a", "/z/b", "/z/a"
    // become "/z/a", "/z/a", "/z/b" and then "/z/a", "/z/b", so each is reread once. The target is
    // left out of the loop because it has just been read.
    std::sort(sourceParents.begin(), sourceParents.end());
    sourceParents.erase(std::unique(sourceParents.begin(), sourceParents.end()), sourceParents.end());
    for (const std::string& parent : sourceParents)
        if (parent != targetColl) Reread(parent);
    // Checked after the rereads on purpose: a move that failed halfway has still changed some
    // collections, and these must show their new state before the error is reported.
    if (status < 0) {
        display().ClearStatus();
        ReportError(QStringLiteral("Move nimbo data/collection() error: "), status);
        return;
    }
    display().ShowStatus(QStringLiteral("Move Data finished."));
}

// Copies the buffered items into targetColl, either through the queue or one at a time with a
// question for each taken name. Unlike PasteMove, an empty buffer ends it without a word. Whether
// existing names may be replaced follows overwriteOnPaste, not the setting for uploads.
void CScanterDoc::PasteCopy(const std::string& targetColl) {
    if (copiedCollections.empty() && copiedDataobjs.empty()) return;
    const std::string resource = ResourceOrWarn();
    if (resource.empty()) return;
    display().ShowStatus(QStringLiteral("copying buffered nimbo data/collections into selected collection..."));
    const std::vector<nimboWinCollection> collections = copiedCollections;
    const std::vector<nimboWinDataobj> dataobjs = copiedDataobjs;
    for (const nimboWinCollection& c : collections) {
        // All collections are checked before anything is queued or copied, so a single one that
        // contains the target refuses the whole paste instead of leaving it half done.
        if (isSameOrBelow(targetColl, c.fullPath)) {
            display().ClearStatus();
            prompts().message(window_, QString(),
                              "The collection, " + qs(c.fullPath) + ", cannot be pasted into itself or its descendant!",
                              Prompts::Icon::Warning);
            return;
        }
    }
    std::vector<std::string> sources;
    sources.reserve(collections.size() + dataobjs.size());
    for (const nimboWinCollection& c : collections) sources.push_back(c.fullPath);
    for (const nimboWinDataobj& d : dataobjs) sources.push_back(joinPath(d.parentColl, d.name));
    if (backgroundTransfers) {
        // The queue takes the complete list, and no names are compared or questions asked here.
        QueueCopies(sources, targetColl, resource);
        return;
    }
    const std::set<std::string> taken = TakenNames(targetColl);
    OverwriteChoice choice(window_, overwriteOnPaste != 0);
    // False only for a failure: a skipped or stopped item goes on quietly.
    auto copyOne = [&](const std::string& source) {
        std::string leaf;
        nimboWinGetLeafName(source, leaf);
        const OverwriteChoice::Decision decision = choice.forName(qs(leaf), taken.count(leaf) > 0);
        if (decision == OverwriteChoice::Decision::Stop || decision == OverwriteChoice::Decision::Skip) return true;
        const bool overwrite = decision == OverwriteChoice::Decision::Replace;
        const int status = Change([&] { return nimboWinPasteCopy(conn, resource, targetColl, {source}, overwrite); });
        if (status >= 0) return true;
        display().ClearStatus();
        ReportError(QStringLiteral("Paste nimbo data/collection() error: "), status);
        return false;
    };
    // Once a copy has failed the remaining sources are passed over, but control still reaches the
    // rereading of the target, so the items copied before the failure appear.
    bool copied = true;
    for (const std::string& source : sources)
        if (copied) copied = copyOne(source);
    // What the server holds now, whether all or part was copied.
    ReadListing(targetColl);
    // copyOne has already reported the error; going on would cover it with a closing text.
    if (!copied) return;
    display().ShowStatus(choice.stopped() ? QStringLiteral("Paste cancelled; what was pasted before stays.")
                                          : QStringLiteral("Paste Buffered Data/Collection finished."));
}

// Returns 0 when the target is acceptable, 1 when it is itself buffered and 2 when it lies below a
// buffered collection. With "/z/a" in the buffer, "/z/a" gives 1, "/z/a/b" gives 2 and "/z/c"
// gives 0. Equality is tested first, as the second test covers the same path as well and would
// turn a 1 into a 2. Data objects play no part, since nothing can lie below them.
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
        !prompts().askYesNo(window_, QString(),
                            QStringLiteral("Wanring: The selected file is an executable. Are you sure you want to run "
                                           "the executable in your machine?")))
        return;
    // The name comes from the server and is about to become part of a local path, so it has to
    // pass before anything on the local disk is looked at, removed or written.
    const int nameStatus = checkLocalNameFromServer(dataName);
    if (nameStatus < 0) {
        ReportError(QStringLiteral("Downlod Operation error "), nameStatus);
        return;
    }
    // The folder is obtained at the first opening and kept in the member, so later openings reuse
    // it. An empty result means it could not be created, and the next attempt will try again.
    if (tempFolder.empty()) tempFolder = runTempFolder();
    if (tempFolder.empty()) {
        prompts().message(window_, QString(), QStringLiteral("Cannot create the temporary folder for downloads."),
                          Prompts::Icon::Warning);
        return;
    }
    const QString local = qs(joinPath(tempFolder, dataName));
    const QFileInfo existing(local);
    // exists() follows links and is false for a link whose target is gone, so isSymLink() is asked
    // as well; otherwise such a link would stay in place at the download's path. If the name
    // belongs to a directory, remove fails and the opening ends here.
    if ((existing.exists() || existing.isSymLink()) && !QFile::remove(local)) {
        prompts().message(window_, QString(),
                          QStringLiteral("Failed to delete the file with same filename in temp directory."),
                          Prompts::Icon::Warning);
        return;
    }
    const std::string source = joinPath(collPath, dataName);
    const std::string folder = tempFolder;
    const int status = Change([&] { return nimboWinDownload(conn, source, folder, false, true); });
    if (status < 0) {
        ReportError(QStringLiteral("Downlod Operation error "), status);
        return;
    }
    // A new QFileInfo is needed, because the earlier one describes the path as it was before the
    // download and may answer from its cache.
    const QFileInfo downloaded(local);
    // isFile() is also true for a link to a file, so links are ruled out separately. Setting the
    // permissions to read and write for the owner clears any execute bits, and a failure to do so
    // counts as a failed download: the file is then not opened.
    if (downloaded.isSymLink() || !downloaded.isFile() ||
        !QFile::setPermissions(local, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        ReportError(QStringLiteral("Downlod Operation error "), USER_INPUT_PATH_ERR);
        return;
    }
    // When nothing can open the file it is not deleted; the message gives its full path so the
    // user can reach it by hand.
    if (prompts().openLocalFile(local)) return;
    prompts().message(window_, QString(),
                      QStringLiteral("%1 could not be opened: no program on this desktop opens files of its type. "
                                     "It was saved as %2.")
                          .arg(qs(dataName), local),
                      Prompts::Icon::Warning);
}

// The home folder serves until a chooser has been confirmed once.
QString CScanterDoc::StartFolder() const { return lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_; }

void CScanterDoc::RememberFolder(const QString& folder) {
    // An empty path comes from a cancelled chooser and must not wipe the folder remembered before.
    if (!folder.isEmpty()) lastFolder_ = folder;
}

// On cancel folder keeps the value the caller gave it, so a caller that wants to detect a cancel
// has to pass it in empty. The chosen folder itself is remembered, not its parent, so the next
// download starts in the same place.
void CScanterDoc::ChooseLocalFolder(std::string& folder) {
    const QString chosen = prompts().chooseFolder(window_, QStringLiteral("Place downloads in folder:"), StartFolder());
    RememberFolder(chosen);
    if (!chosen.isEmpty()) folder = chosen.toStdString();
}

// Leaves folder untouched on cancel; UploadFolder passes an empty string and takes one that is
// still empty as the sign to stop.
void CScanterDoc::ChooseUploadFolder(std::string& folder) {
    const QString chosen = prompts().chooseFolder(window_, QStringLiteral("Upload a folder:"), StartFolder());
    if (chosen.isEmpty()) return;
    // The next chooser starts beside the folder uploaded.
    RememberFolder(QFileInfo(chosen).absolutePath());
    folder = chosen.toStdString();
}

QStringList CScanterDoc::ChooseUploadFiles() {
    QStringList files = prompts().chooseFiles(window_, QStringLiteral("Upload Files"), StartFolder());
    // Remembers the folder of the first file: "/home/u/a.txt" makes the next chooser start in
    // "/home/u". A cancel returns an empty list, on which front() would not be allowed.
    if (!files.isEmpty()) RememberFolder(QFileInfo(files.front()).absolutePath());
    return files;
}

// True when the second part of the path is "trash" and something follows it. For "/z/trash/home/u"
// the search from 1 steps over the leading slash and finds the one at 2, rest is "trash/home/u",
// and its first 5 characters are compared. "/z/home/trash/x" gives false because only that one
// part counts, and "/z/trash" does too, having no further slash.
bool CScanterDoc::IsTrashPath(const std::string& path) {
    const size_t first = path.find('/', 1);
    if (path.empty() || first == std::string::npos) return false;
    const std::string rest = path.substr(first + 1);
    const size_t next = rest.find('/', 1);
    if (next == std::string::npos) return false;
    return rest.compare(0, next, "trash") == 0;
}

// --- the shown collection ---

bool CScanterDoc::IsLastReplica(const std::string& name) const {
    // Counts the entries of that name in the shown collection, where an object can appear more
    // than once. Two or more give false; one gives true, and so does a name that is not listed at
    // all.
    const auto& dataobjs = shown().dataobjs;
    return std::count_if(dataobjs.begin(), dataobjs.end(), [&](const nimboWinDataobj& d) { return d.name == name; }) <
           2;
}

void CScanterDoc::OpenSubCollection(const std::string& collPath) { ShowCollection(collPath); }

void CScanterDoc::JumpToParent() {
    std::string parent;
    // The root has no parent to go to, and an empty path means that no collection is shown yet.
    if (currentCollection.empty() || currentCollection == "/") return;
    nimboWinGetParentPath(currentCollection, parent);
    if (!parent.empty()) ShowCollection(parent);
}
