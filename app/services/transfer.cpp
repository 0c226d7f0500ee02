#include "services/transfer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "core/error_codes.h"
#include "core/pack.h"
#include "core/path_text.h"
#include "core/platform.h"
#include "ops/download_cleanup.h"
#include "ops/get_util.h"
#include "ops/put_util.h"
#include "ops/skipped_entry.h"
#include "ops/transfer.h"
#include "ops/unverified_download.h"
#include "services/helpers.h"
#include "services/status_display.h"
#include "services/transfer_rate.h"
#include "services/util_paths.h"

namespace {

// Sampled by the thread that runs the transfers, restarted before they run.
TransferRate g_rate;
// The part of the bar the current call fills, and its status texts' word.
double g_spanFrom = 0.0;
double g_spanTo = 1.0;
std::string g_label;

long long currentDone(const ProgressState& progress) {
    if (progress.currentSize <= 0) return 0;
    if (progress.currentDone < 0) return 0;
    return progress.currentDone > progress.currentSize ? progress.currentSize : progress.currentDone;
}

int percentDone(const ProgressState& progress) {
    if (progress.currentSize <= 0) return 100;
    return static_cast<int>(currentDone(progress) * 100 / progress.currentSize);
}

long long bytesMoved(const ProgressState& progress) { return progress.bytesDone + currentDone(progress); }

long long bytesLeft(const ProgressState& progress) {
    if (progress.bytesTotal > 0) return progress.bytesTotal - bytesMoved(progress);
    return progress.currentSize - currentDone(progress);
}

// The share of the call's bytes moved (the files done and the current one)
// placed in the call's span of the bar, from the tenth where the bar starts
// up to just short of the full bar shown when a file ends.
double barShare(const ProgressState& progress) {
    double share = percentDone(progress) / 100.0;
    if (progress.bytesTotal > 0) share = static_cast<double>(bytesMoved(progress)) / progress.bytesTotal;
    share = g_spanFrom + share * (g_spanTo - g_spanFrom);
    return share < 0.1 ? 0.1 : share > 0.99 ? 0.99 : share;
}

int download(ClientConn* conn, const std::string& srcPath, const std::string& localDir, koltArgs& args) {
    koltEnv env;
    nimboWinMakeEnv(conn, &env);
    UtilPaths paths;
    int status = paths.addSource(srcPath, srcPath);
    if (status >= 0) status = paths.setDestination(localDir, localDir, LOCAL_DIR_T, EXIST_ST);
    if (status < 0) return status;
    return getUtil(conn, &env, &args, paths.get());
}

}  // namespace

int nimboWinDownload(ClientConn* conn, const std::string& srcPath, const std::string& localDir, bool recursive,
                     bool overwrite, bool verify) {
    koltArgs args{};
    args.recurseFlag = recursive ? 1 : 0;
    args.forceFlag = overwrite ? 1 : 0;
    args.verifyChksumFlag = verify ? 1 : 0;
    return download(conn, srcPath, localDir, args);
}

int nimboWinDownloadKeeping(ClientConn* conn, const std::string& collPath, const std::string& localDir,
                            std::vector<TransferItem>& kept) {
    kept.clear();
    koltArgs args{};
    args.recurseFlag = 1;
    args.keptItems = &kept;
    return download(conn, collPath, localDir, args);
}

int nimboWinUploadFile(ClientConn*& conn, const std::string& rescName, const std::string& targetColl,
                       const std::string& localPath, bool overwrite, nimboWinDataobj& out,
                       const TransferChecks& checks) {
    struct stat st {};
    // Stops before out is touched. The size found here goes both into the source path entry and
    // into the returned description.
    if (localStat(localPath.c_str(), &st) != 0) return UNABLE_TO_STAT_FILE;
    koltEnv env;
    int status = makeEnvWithResource(conn, rescName, &env);
    koltArgs args{};
    args.forceFlag = overwrite ? 1 : 0;
    setChecksumFlags(checks, args);
    UtilPaths paths;
    if (status >= 0) status = paths.addSource(localPath, localPath, LOCAL_FILE_T, EXIST_ST, st.st_size);
    if (status >= 0) status = paths.setDestination(targetColl, targetColl);
    if (status >= 0) status = putUtil(conn, &env, &args, paths.get());
    // The description is filled whether or not the upload worked, so the caller must check the
    // returned status before showing it.
    nimboWinGetLocalLeafName(localPath, out.name);
    out.owner = env.nimboUserName;
    out.replNum = 0;
    out.size = st.st_size;
    out.rescName = rescName;
    out.parentColl = targetColl;
    return status;
}

int nimboWinUploadFolder(ClientConn*& conn, const std::string& rescName, const std::string& targetColl,
                         const std::string& localDir, bool overwrite, nimboWinCollection& out,
                         const TransferChecks& checks) {
    koltEnv env;
    int status = makeEnvWithResource(conn, rescName, &env);
    koltArgs args{};
    args.recurseFlag = 1;
    args.forceFlag = overwrite ? 1 : 0;
    setChecksumFlags(checks, args);
    UtilPaths paths;
    if (status >= 0) status = paths.addSource(localDir, localDir, LOCAL_DIR_T, EXIST_ST, 0);
    if (status >= 0) status = paths.setDestination(".", targetColl);
    if (status >= 0) status = putUtil(conn, &env, &args, paths.get());
    nimboWinGetLocalLeafName(localDir, out.name);
    out.fullPath = joinPath(targetColl, out.name);
    out.owner = env.nimboUserName;
    out.childrenLoaded = false;
    return status;
}

void nimboWinProgressCallback(ProgressState* progress) {
    StatusDisplay* display = nimboWinGetStatusDisplay();
    if (progress == nullptr || display == nullptr) return;
    std::string file(progress->currentFile, strnlen(progress->currentFile, MAX_NAME_LEN));
    if (!file.empty() && !g_label.empty()) file = g_label + " " + file;
    g_rate.sample(bytesMoved(*progress), TransferRate::Clock::now());
    if (progress->phase == 0) {
        if (progress->filesDone > 1) display->CompleteProgress();
        if (!file.empty()) display->ShowStatus(file);
        display->SetProgressFraction(barShare(*progress));
        return;
    }
    if (progress->phase != 1) {
        display->StepProgress();
        return;
    }
    display->SetProgressFraction(barShare(*progress));
    if (file.empty()) return;
    const double mb = static_cast<double>(progress->currentSize) / 1048576.0;
    const bool gb = static_cast<long long>(mb / 1024.0) > 0;
    std::string rate = rateText(g_rate.bytesPerSecond(), bytesLeft(*progress));
    if (!rate.empty()) rate = ", " + rate;
    char text[MAX_NAME_LEN + 192];
    snprintf(text, sizeof text, "%s (%.2f %s, %d%% done%s)", file.c_str(), gb ? mb / 1024.0 : mb, gb ? "GB" : "MB",
             percentDone(*progress), rate.c_str());
    display->ShowStatus(text);
}

void nimboWinShowProgress(const std::string& text, double fraction) {
    StatusDisplay* display = nimboWinGetStatusDisplay();
    if (display == nullptr) return;
    if (!text.empty()) display->ShowStatus(text);
    // A negative fraction means the amount done is unknown, so the bar moves one step.
    if (fraction < 0)
        display->StepProgress();
    else
        display->SetProgressFraction(fraction);
}

void nimboWinRemoveDownloadsOnSignals() { removeDownloadsOnSignals(); }

void nimboWinSetSkippedEntryReport(void (*fn)(const char* path, const char* why)) { setSkippedEntryHook(fn); }

void nimboWinSetUnverifiedReport(void (*fn)(const char* objPath)) { setUnverifiedDownloadHook(fn); }

void nimboWinSetProgressItem(const std::string& label, double from, double to) {
    g_label = label;
    g_spanFrom = from;
    g_spanTo = to;
}

void nimboWinCancelTransfers() { requestTransferCancel(); }

void nimboWinClearCancel() { clearTransferCancel(); }

namespace {

// Clearing at both ends keeps an old cancel request from stopping the next transfer. It comes
// before TransferRunning, so a cancel made in response to that call is kept.
void announceTransfer(bool running) {
    nimboWinClearCancel();
    if (StatusDisplay* display = nimboWinGetStatusDisplay()) display->TransferRunning(running);
}

}  // namespace

ScopedProgressHook::ScopedProgressHook() : ScopedProgressHook(nimboWinProgressCallback) {}

ScopedProgressHook::ScopedProgressHook(void (*hook)(ProgressState* progress)) {
    g_rate.restart(TransferRate::Clock::now());
    nimboWinSetProgressItem({}, 0.0, 1.0);
    setProgressHook(hook);
    announceTransfer(true);
}

// Removes the hook without restoring an earlier one, so these scopes must not be nested. The hook
// goes first, so no progress is reported after the display hears that the transfer ended.
ScopedProgressHook::~ScopedProgressHook() {
    setProgressHook(nullptr);
    announceTransfer(false);
}
