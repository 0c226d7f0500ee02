/*
 * Maps a TransferJob to the service call for its kind and answers which name and collections
 * belong to it. runTransferJob is the entry point; it passes conn by reference to uploads, which
 * may replace it, and fills kept just for downloads that do not overwrite.
 */
#include "services/transfer_job.h"

#include <sys/stat.h>

#include "core/platform.h"
#include "services/helpers.h"
#include "services/manage.h"
#include "services/model.h"
#include "services/transfer.h"

namespace {

// An empty parent path becomes the root, so callers get a usable collection path.
std::string parentOf(const std::string& path) {
    std::string parent;
    nimboWinGetParentPath(path, parent);
    return parent.empty() ? std::string("/") : parent;
}

// With overwrite the download is recursive and verified, and kept stays untouched.
int download(ClientConn* conn, const TransferJob& job, std::vector<TransferItem>& kept) {
    if (job.overwrite) return nimboWinDownload(conn, job.source, job.target, true, true);
    return nimboWinDownloadKeeping(conn, job.source, job.target, kept);
}

// The source is examined when the job runs. If that fails, the path goes to the file upload, whose
// status then reports the problem. The description in out is dropped.
int upload(ClientConn*& conn, const TransferJob& job) {
    struct stat st {};
    if (localStat(job.source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        nimboWinCollection out;
        return nimboWinUploadFolder(conn, job.resource, job.target, job.source, job.overwrite, out);
    }
    nimboWinDataobj out;
    return nimboWinUploadFile(conn, job.resource, job.target, job.source, job.overwrite, out);
}

}  // namespace

std::string transferName(const TransferJob& job) {
    std::string leaf;
    if (job.kind == TransferKind::Upload)
        nimboWinGetLocalLeafName(job.source, leaf);
    else
        nimboWinGetLeafName(job.source, leaf);
    return leaf;
}

std::vector<std::string> changedCollections(const TransferJob& job) {
    switch (job.kind) {
        case TransferKind::Download: return {};
        case TransferKind::Replicate: return {job.source, parentOf(job.source)};
        default: return {job.target};
    }
}

std::string containingCollection(const TransferJob& job) {
    const bool intoTarget = job.kind == TransferKind::Upload || job.kind == TransferKind::Copy;
    return intoTarget ? job.target : parentOf(job.source);
}

int runTransferJob(ClientConn*& conn, const TransferJob& job, std::vector<TransferItem>& kept) {
    switch (job.kind) {
        case TransferKind::Upload: return upload(conn, job);
        case TransferKind::Download: return download(conn, job, kept);
        // The paste and replicate services take a list of sources; a job passes a list of one.
        case TransferKind::Copy: return nimboWinPasteCopy(conn, job.resource, job.target, {job.source}, job.overwrite);
        case TransferKind::Replicate: return nimboWinReplicate(conn, {job.source}, job.resource);
    }
    return 0;
}
