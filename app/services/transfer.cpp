#include "services/transfer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "core/error_codes.h"
#include "core/pack.h"
#include "core/platform.h"
#include "ops/download_cleanup.h"
#include "ops/get_util.h"
#include "ops/put_util.h"
#include "ops/skipped_entry.h"
#include "ops/unverified_download.h"
#include "ops/transfer.h"
#include "services/helpers.h"
#include "services/status_display.h"
#include "services/util_paths.h"

namespace {

constexpr double FILE_START_FRACTION = 0.3;

int percentDone(const ProgressState& progress) {
    if (progress.currentSize <= 0) return 100;
    long long done = progress.currentDone;
    if (done < 0) done = 0;
    if (done > progress.currentSize) done = progress.currentSize;
    return static_cast<int>(done * 100 / progress.currentSize);
}

}  // namespace

int nimboWinDownload(ClientConn* conn, const std::string& srcPath, const std::string& localDir, bool recursive,
                     bool overwrite, bool verify) {
    koltEnv env;
    nimboWinMakeEnv(conn, &env);
    koltArgs args{};
    args.recurseFlag = recursive ? 1 : 0;
    args.forceFlag = overwrite ? 1 : 0;
    args.verifyChksumFlag = verify ? 1 : 0;
    UtilPaths paths;
    int status = paths.addSource(srcPath, srcPath);
    if (status >= 0) status = paths.setDestination(localDir, localDir, LOCAL_DIR_T, EXIST_ST);
    if (status < 0) return status;
    return getUtil(conn, &env, &args, paths.get());
}

int nimboWinUploadFile(ClientConn*& conn, const std::string& rescName, const std::string& targetColl,
                       const std::string& localPath, bool overwrite, nimboWinDataobj& out,
                       const TransferChecks& checks) {
    struct stat st {};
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
    out.fullPath = targetColl + "/" + out.name;
    out.owner = env.nimboUserName;
    out.childrenLoaded = false;
    return status;
}

void nimboWinProgressCallback(ProgressState* progress) {
    StatusDisplay* display = nimboWinGetStatusDisplay();
    if (progress == nullptr || display == nullptr) return;
    const std::string file(progress->currentFile, strnlen(progress->currentFile, MAX_NAME_LEN));
    if (progress->phase == 0) {
        if (progress->filesDone > 1) display->CompleteProgress();
        if (!file.empty()) display->ShowStatus(file);
        display->SetProgressFraction(FILE_START_FRACTION);
        return;
    }
    display->StepProgress();
    if (progress->phase != 1 || file.empty()) return;
    const double mb = static_cast<double>(progress->currentSize) / 1048576.0;
    char text[MAX_NAME_LEN + 64];
    if (static_cast<long long>(mb / 1024.0) > 0)
        snprintf(text, sizeof text, "%s (%.2f GB, %d%% done)", file.c_str(), mb / 1024.0, percentDone(*progress));
    else
        snprintf(text, sizeof text, "%s (%.2f MB, %d%% done)", file.c_str(), mb, percentDone(*progress));
    display->ShowStatus(text);
}

void nimboWinShowProgress(const std::string& text, double fraction) {
    StatusDisplay* display = nimboWinGetStatusDisplay();
    if (display == nullptr) return;
    if (!text.empty()) display->ShowStatus(text);
    if (fraction < 0)
        display->StepProgress();
    else
        display->SetProgressFraction(fraction);
}

void nimboWinRemoveDownloadsOnSignals() { removeDownloadsOnSignals(); }

void nimboWinSetSkippedEntryReport(void (*fn)(const char* path, const char* why)) { setSkippedEntryHook(fn); }

void nimboWinSetUnverifiedReport(void (*fn)(const char* objPath)) { setUnverifiedDownloadHook(fn); }

void nimboWinCancelTransfers() { requestTransferCancel(); }

void nimboWinClearCancel() { clearTransferCancel(); }

namespace {

void announceTransfer(bool running) {
    nimboWinClearCancel();
    if (StatusDisplay* display = nimboWinGetStatusDisplay()) display->TransferRunning(running);
}

}  // namespace

ScopedProgressHook::ScopedProgressHook() : ScopedProgressHook(nimboWinProgressCallback) {}

ScopedProgressHook::ScopedProgressHook(void (*hook)(ProgressState* progress)) {
    setProgressHook(hook);
    announceTransfer(true);
}

ScopedProgressHook::~ScopedProgressHook() {
    setProgressHook(nullptr);
    announceTransfer(false);
}
