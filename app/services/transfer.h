#pragma once

#include <string>
#include <vector>

#include "core/conn.h"
#include "services/model.h"
#include "services/transfer_items.h"

// Downloads and uploads, and the progress they report.

// A data object, or with recursive a collection, into an existing local
// folder; with verify each download is compared with the server's MD5.
int nimboWinDownload(ClientConn* conn, const std::string& srcPath, const std::string& localDir, bool recursive,
                     bool overwrite, bool verify = false);
// A collection into an existing local folder, recursively, where a data
// object whose local file exists already is neither replaced nor refused:
// it is left as it is and added to kept, for the caller to download over
// it (nimboWinGetItem) or not.
int nimboWinDownloadKeeping(ClientConn* conn, const std::string& collPath, const std::string& localDir,
                            std::vector<TransferItem>& kept);

// One local file into a collection. The output describes the upload even
// when it failed. -905000 when the local file cannot be examined. A bulk
// upload may move the call to another server; conn then holds the new
// connection.
int nimboWinUploadFile(ClientConn*& conn, const std::string& rescName, const std::string& targetColl,
                       const std::string& localPath, bool overwrite, nimboWinDataobj& out,
                       const TransferChecks& checks = {});
// A local folder as a new sub-collection of the target collection.
int nimboWinUploadFolder(ClientConn*& conn, const std::string& rescName, const std::string& targetColl,
                         const std::string& localDir, bool overwrite, nimboWinCollection& out,
                         const TransferChecks& checks = {});

// The library's progress hook for transfers: drives the attached status
// display. The percentage is the share of the current file moved so far.
void nimboWinProgressCallback(ProgressState* progress);

// Shows text (when not empty); a fraction below 0 steps the bar, otherwise
// sets it.
void nimboWinShowProgress(const std::string& text, double fraction);

// One item of an operation of several transfer calls: the part of the
// progress bar its calls fill (from and to between 0 and 1), and the word
// its status texts begin with ("Uploading"; empty for none). Each progress
// hook starts with the whole bar and no word.
void nimboWinSetProgressItem(const std::string& label, double from, double to);

// Asks the transfers under way (and those that would follow in the same
// operation) to stop at their next block boundary; they fail with
// USER_TRANSFER_CANCELLED and change neither the server's object nor the
// local file. Callable from any thread; holds until nimboWinClearCancel.
void nimboWinCancelTransfers();
void nimboWinClearCancel();

// From now on an interrupt, terminate or hang-up signal removes the
// temporary files of the downloads under way before the process ends.
void nimboWinRemoveDownloadsOnSignals();

// Tells fn of every entry a transfer walk leaves out on purpose (a link to a
// folder, a folder or collection met a second time), with the reason; null
// stops telling.
void nimboWinSetSkippedEntryReport(void (*fn)(const char* path, const char* why));

// Tells fn of every download asked to be verified whose object has no
// checksum on the server, so that it arrived unchecked; null stops telling.
void nimboWinSetUnverifiedReport(void (*fn)(const char* objPath));

// Installs nimboWinProgressCallback (or another hook) for the life of the
// object and empties the hook on every way out. Meanwhile the transfers can
// be cancelled, and the status display is told so.
class ScopedProgressHook {
public:
    ScopedProgressHook();
    explicit ScopedProgressHook(void (*hook)(ProgressState* progress));
    ~ScopedProgressHook();
    ScopedProgressHook(const ScopedProgressHook&) = delete;
    ScopedProgressHook& operator=(const ScopedProgressHook&) = delete;
};
