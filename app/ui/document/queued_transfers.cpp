// The document's transfers in the background: the questions asked before a
// job is queued, the batch queued, and the listings read again as the jobs
// end.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include "core/error_codes.h"
#include "core/path_text.h"
#include "document/overwrite_choice.h"
#include "document/scanter_doc.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "platform/window_status.h"
#include "services/helpers.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A moment to let a burst of ends pass before reading the listings again.
constexpr int kRereadDelayMs = 150;

std::string leafOf(const std::string& path) {
    std::string leaf;
    nimboWinGetLeafName(path, leaf);
    return leaf;
}

// True while the user is in the middle of something: a call, a prompt or a
// menu. A listing read then would change rows under it.
bool userBusy() {
    return ServerCall::running() || QApplication::activeModalWidget() || QApplication::activePopupWidget();
}

// A job the server refused because the name came to be taken after the
// question was asked (or was not, being free then).
bool nameTakenSince(const TransferEntry& entry) {
    return entry.state == TransferState::Failed && entry.status == OVERWITE_WITHOUT_FORCE_FLAG &&
           (entry.job.kind == TransferKind::Upload || entry.job.kind == TransferKind::Copy);
}

}  // namespace

void CScanterDoc::QueueBatch(const std::vector<std::pair<TransferJob, long long>>& jobs) {
    if (jobs.empty()) return;
    if (conn) transfers.setLogin(SessionLogin(*conn, loginPassword));
    transfers.setSlots(transfersAtOnce);
    const int batch = transfers.newBatch();
    for (const auto& [job, size] : jobs) transfers.add(batch, job, size);
    display().ShowStatus(
        QStringLiteral("%1 transfer(s) queued; the Transfers pane shows how they go.").arg(jobs.size()));
    Q_EMIT transfersQueued();
}

long long CScanterDoc::KnownSize(const std::string& path) const {
    std::string parent;
    nimboWinGetParentPath(path, parent);
    const Listing* listing = listings.find(parent.empty() ? "/" : parent);
    if (!listing) return 0;
    const std::string leaf = leafOf(path);
    for (const nimboWinDataobj& d : listing->dataobjs)
        if (d.name == leaf) return d.size;
    return 0;
}

void CScanterDoc::QueueUploads(const QStringList& locals, const std::string& targetColl, const std::string& resource,
                               bool askPerName) {
    std::set<std::string> taken = askPerName ? TakenNames(targetColl) : std::set<std::string>{};
    OverwriteChoice choice(window_, overwriteOnUpload != 0);
    std::vector<std::pair<TransferJob, long long>> jobs;
    for (const QString& local : locals) {
        const QFileInfo info(local);
        bool overwrite = overwriteOnUpload != 0;
        if (askPerName) {
            const OverwriteChoice::Decision decision =
                choice.forName(info.fileName(), taken.count(info.fileName().toStdString()) > 0);
            if (decision == OverwriteChoice::Decision::Stop) break;
            if (decision == OverwriteChoice::Decision::Skip) continue;
            overwrite = decision == OverwriteChoice::Decision::Replace;
            // Taken by the time a later item of that name runs.
            taken.insert(info.fileName().toStdString());
        }
        TransferJob job{TransferKind::Upload, local.toStdString(), targetColl, resource, overwrite};
        jobs.emplace_back(std::move(job), info.isFile() ? info.size() : 0);
    }
    QueueBatch(jobs);
}

void CScanterDoc::QueueDownloads(const std::vector<std::string>& paths, const std::string& folder, QWidget* window,
                                 bool askPerName) {
    OverwriteChoice choice(window, !askPerName);
    std::set<QString> queued;
    std::vector<std::pair<TransferJob, long long>> jobs;
    for (const std::string& path : paths) {
        const QFileInfo local(qs(joinPath(folder, leafOf(path))));
        const bool taken = queued.count(local.fileName()) > 0 || local.exists();
        const OverwriteChoice::Decision decision = choice.forName(local.fileName(), taken);
        if (decision == OverwriteChoice::Decision::Stop) break;
        if (decision == OverwriteChoice::Decision::Skip) continue;
        // There by the time a later item of that name runs.
        queued.insert(local.fileName());
        // A folder there is merged with, unless every name is to be replaced:
        // the files it holds are asked about once the job ends.
        const bool overwrite = !local.isDir() || (askPerName && choice.replacesAll());
        jobs.emplace_back(TransferJob{TransferKind::Download, path, folder, {}, overwrite}, KnownSize(path));
    }
    QueueBatch(jobs);
}

void CScanterDoc::QueueCopies(const std::vector<std::string>& sources, const std::string& targetColl,
                              const std::string& resource) {
    std::set<std::string> taken = TakenNames(targetColl);
    OverwriteChoice choice(window_, overwriteOnPaste != 0);
    std::vector<std::pair<TransferJob, long long>> jobs;
    for (const std::string& source : sources) {
        const std::string leaf = leafOf(source);
        const OverwriteChoice::Decision decision = choice.forName(qs(leaf), taken.count(leaf) > 0);
        if (decision == OverwriteChoice::Decision::Stop) break;
        if (decision == OverwriteChoice::Decision::Skip) continue;
        taken.insert(leaf);
        const bool overwrite = decision == OverwriteChoice::Decision::Replace;
        jobs.emplace_back(TransferJob{TransferKind::Copy, source, targetColl, resource, overwrite}, KnownSize(source));
    }
    QueueBatch(jobs);
}

void CScanterDoc::QueueReplicas(const std::vector<std::string>& paths, const std::string& resource) {
    std::vector<std::pair<TransferJob, long long>> jobs;
    jobs.reserve(paths.size());
    for (const std::string& path : paths)
        jobs.emplace_back(TransferJob{TransferKind::Replicate, path, {}, resource, false}, KnownSize(path));
    QueueBatch(jobs);
}

void CScanterDoc::OnTransferChanged(const TransferEntry& entry) {
    if (entry.state == TransferState::Queued || entry.state == TransferState::Running || closing) return;
    for (const std::string& changed : changedCollections(entry.job)) changedByTransfers_.insert(changed);
    if (nameTakenSince(entry)) takenSince_.push_back(entry);
    if (!entry.kept.empty()) keptBy_.push_back(entry);
    if (!rereadTimer_) {
        rereadTimer_ = new QTimer(this);
        rereadTimer_->setSingleShot(true);
        connect(rereadTimer_, &QTimer::timeout, this, &CScanterDoc::RereadChanged);
    }
    rereadTimer_->start(kRereadDelayMs);
}

void CScanterDoc::RereadChanged() {
    if (closing || !conn) return;
    if (userBusy()) {
        rereadTimer_->start(kRereadDelayMs);
        return;
    }
    const std::set<std::string> changed = std::move(changedByTransfers_);
    changedByTransfers_.clear();
    for (const std::string& path : changed) Reread(path);
    AskAboutNamesTaken();
    AskAboutFilesKept();
}

// A name taken since the job was queued is asked about now, as the blocking
// form asks before it sends: Replace runs the job again replacing it.
void CScanterDoc::AskAboutNamesTaken() {
    const std::vector<TransferEntry> asked = std::move(takenSince_);
    takenSince_.clear();
    std::map<int, OverwriteChoice> choices;
    for (const TransferEntry& entry : asked) {
        OverwriteChoice& choice = choices.try_emplace(entry.batch, window_, false).first->second;
        if (choice.forName(qs(transferName(entry.job)), true) == OverwriteChoice::Decision::Replace)
            transfers.retry(entry.id, true);
    }
}

// A download that merged with a folder left the files it held: each is
// asked about now, as the blocking form asks once its download is in, and
// Replace downloads it over the file.
void CScanterDoc::AskAboutFilesKept() {
    const std::vector<TransferEntry> merged = std::move(keptBy_);
    keptBy_.clear();
    std::map<int, OverwriteChoice> choices;
    std::vector<std::pair<TransferJob, long long>> jobs;
    for (const TransferEntry& entry : merged) {
        OverwriteChoice& choice = choices.try_emplace(entry.batch, window_, false).first->second;
        for (const TransferItem& item : ChooseReplacements(entry.kept, entry.job.target, choice)) {
            const std::string into = QFileInfo(qs(item.localPath)).path().toStdString();
            jobs.emplace_back(TransferJob{TransferKind::Download, item.objPath, into, {}, true}, item.size);
        }
    }
    QueueBatch(jobs);
}
