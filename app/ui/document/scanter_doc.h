#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/conn.h"
#include "document/listing_cache.h"
#include "document/transfer_list.h"
#include "services/model.h"

class OverwriteChoice;
class QMimeData;
class QTimer;
class QWidget;
class WindowStatus;

// What UploadFolder and UploadFiles return when they sent nothing.
inline constexpr int kUploadNotStarted = -1;

// The status text of a cancelled download.
inline const QString kDownloadCancelled =
    QStringLiteral("Download cancelled; the file under way was not kept, files finished before stay.");

// Everything that lives as long as the login: the connection, the user's
// identity and default resource, the listings read so far and which one the
// list shows, the copy buffer and the preferences. The views, commands and
// dialogs reach the server only through the document; it tells them of
// changes by its signals and never calls them.
class CScanterDoc : public QObject {
    Q_OBJECT
public:
    explicit CScanterDoc(QObject* parent = nullptr);
    ~CScanterDoc() override;

    // The main window: owner of the document's prompts, and where it reports
    // the work under way. Without them prompts have no owner and nothing is
    // shown.
    void setWindow(QWidget* window, WindowStatus* status);
    QWidget* window() const { return window_; }
    WindowStatus& display() const;

    // Error box: prefix, ": " (only a blank after a prefix ending in ":"),
    // the status's error name, a blank, its sub-name, and what the status
    // means in plain words, in brackets, where there are such words.
    void ReportError(const QString& prefix, int status, QWidget* window = nullptr);
    static QString ErrorText(const QString& prefix, int status);
    // A failed transfer: a cancel the user asked for is told in the status
    // bar with cancelled; anything else is an error box as ReportError.
    void ReportTransferFailure(const QString& prefix, int status, const QString& cancelled, QWidget* window = nullptr);
    // Downloads each path into folder in turn; a name the folder holds
    // already is asked about first (Replace, Skip, Replace all, Skip all,
    // Cancel), and a folder replaced is merged with as DownloadCollection
    // does. Returns the first failure, USER_TRANSFER_CANCELLED after Cancel,
    // else 0.
    int DownloadInto(const std::vector<std::string>& paths, const std::string& folder, QWidget* window);
    // Downloads the collection path into folder: what the folder does not
    // hold yet comes at once; then each file there already is asked about
    // through choice (by its path below folder) and, for Replace, downloaded
    // over. Cancel replaces none of them and gives USER_TRANSFER_CANCELLED.
    int DownloadCollection(const std::string& path, const std::string& folder, OverwriteChoice& choice);
    // --- the listings ---
    // The listing the list shows: that of currentCollection (empty when it
    // has none).
    const Listing& shown() const;
    // Reads the listing of path from the server into the cache; false, after
    // the error box, when the read failed (the cache keeps what it had).
    bool ReadListing(const std::string& path);
    // Reads path again when something of it is in view (its listing is
    // cached or shown): after a change on the server there.
    void Reread(const std::string& path);
    // Shows the collection at path in the list, read first when the cache
    // has no listing of it. False when that read failed: the list and
    // currentCollection stay as they were.
    bool ShowCollection(const std::string& path);
    // Disconnects (server call); safe to call twice.
    void Disconnect();

    // --- server calls on conn ---
    // A call that changes nothing on the server. When it finds the
    // connection lost, the document connects again with the session's login
    // and makes the call once more, on the new connection.
    int Read(const std::function<int()>& call);
    // A call that changes something. When it finds the connection lost, the
    // document connects again but does not repeat it; ReportError then says
    // that the change may or may not have been made.
    int Change(const std::function<int()>& call);

    // The resource chosen in the resource bar, or "" after telling the user
    // to choose one.
    std::string ResourceOrWarn();

    // Uploads chosen with a chooser: 0 when done, kUploadNotStarted when
    // nothing was sent now (refused, the chooser cancelled, or queued to run
    // in the background), else the status of the transfer that failed
    // (something may have arrived before it).
    int UploadFolder(const std::string& targetColl, nimboWinCollection& out);
    int UploadFiles(const std::string& targetColl, std::vector<nimboWinDataobj>& out);
    bool UploadDroppedItems(const QMimeData* data, const std::string& targetColl);
    void PasteCopy(const std::string& targetColl);
    void PasteMove(const std::string& targetColl);
    int CheckPasteTarget(const std::string& targetColl) const;
    void DownloadAndOpen(const std::string& collPath, const std::string& dataName);
    // Choosers of local folders and files; each starts in the folder used
    // last (at first the home folder). An empty result means cancelled.
    void ChooseLocalFolder(std::string& folder);
    void ChooseUploadFolder(std::string& folder);
    QStringList ChooseUploadFiles();
    QString StartFolder() const;
    void RememberFolder(const QString& folder);
    static bool IsTrashPath(const std::string& path);

    // --- transfers in the background (with backgroundTransfers) ---
    // Each queues its jobs as one batch, after the questions the blocking
    // form asks before it sends anything; the list follows each collection
    // a job changes once the job ends.
    // Uploads of local files and folders; askPerName asks about each name
    // taken in the target (else the upload preference decides).
    void QueueUploads(const QStringList& locals, const std::string& targetColl, const std::string& resource,
                      bool askPerName);
    void QueueDownloads(const std::vector<std::string>& paths, const std::string& folder, QWidget* window,
                        bool askPerName = true);
    void QueueCopies(const std::vector<std::string>& sources, const std::string& targetColl,
                     const std::string& resource);
    void QueueReplicas(const std::vector<std::string>& paths, const std::string& resource);

    bool IsLastReplica(const std::string& name) const;
    void OpenSubCollection(const std::string& collPath);
    void JumpToParent();

    // --- members ---
    std::string tempFolder;
    int listShowsCollection = 0;
    ClientConn* conn = nullptr;
    std::string loginPassword;
    std::string homePath;
    // The resource of the last login, and the one the resource bar shows now.
    std::string defaultResource;
    std::string chosenResource;
    int historyIndex = -1;
    // Full path of the collection of the tree node selected last; empty
    // when none (a path, so that deleting the node cannot leave it dangling).
    std::string currentCollection;
    ListingCache listings;
    std::vector<std::string> resourceNames;
    unsigned char overwriteOnUpload = 0;
    unsigned char overwriteOnPaste = 0;
    unsigned char deletePermanently = 0;
    // Transfers are queued and run beside the user's work; off, each runs
    // with the window blocked until it ends.
    bool backgroundTransfers = true;
    // How many queued transfers run at once.
    int transfersAtOnce = 2;
    TransferList transfers;
    std::vector<nimboWinCollection> copiedCollections;
    std::vector<nimboWinDataobj> copiedDataobjs;
    // True once the main window starts closing.
    bool closing = false;

Q_SIGNALS:
    // The copy buffer was replaced (command enabling depends on it).
    void copyBufferChanged();
    // currentCollection became path (the list shows its listing).
    void shownCollectionChanged(const std::string& path);
    // A command asks for the search dialog on path, or for the metadata
    // dialog of the object at path.
    void searchWanted(const std::string& path);
    void metadataWanted(const std::string& path, int objType);
    // Jobs were queued in the background.
    void transfersQueued();

private:
    // Replaces a lost connection by a new one, once per lost call.
    bool Reconnect();
    // Stops the call under way (the user's Cancel): its connection is shut
    // down, the call fails, and the next call connects again.
    void CancelCall();
    QString LostConnectionNote() const;

    std::string uploadResource(bool intoTrash);
    // The names of what the server holds in coll now (empty when unreadable).
    std::set<std::string> TakenNames(const std::string& coll);
    // Queues the jobs (with the bytes known of each) as one batch.
    void QueueBatch(const std::vector<std::pair<TransferJob, long long>>& jobs);
    // The bytes of the data object at path as the cached listing of its
    // collection says; 0 when not known (a collection, an unread listing).
    long long KnownSize(const std::string& path) const;
    // After a job changed a collection: its listing is read again once no
    // call or prompt is under way.
    void OnTransferChanged(const TransferEntry& entry);
    void RereadChanged();
    void AskAboutNamesTaken();
    void AskAboutFilesKept();
    // Of the local files a download into folder left (kept), those the user
    // chooses to replace, asked about through choice by their paths below
    // folder, in the order of the paths, until a Cancel.
    std::vector<TransferItem> ChooseReplacements(std::vector<TransferItem> kept, const std::string& folder,
                                                 OverwriteChoice& choice);

    QWidget* window_ = nullptr;
    WindowStatus* status_ = nullptr;
    QString lastFolder_;
    bool reconnecting_ = false;
    bool cancelled_ = false;
    std::set<std::string> changedByTransfers_;
    std::vector<TransferEntry> takenSince_;
    // Downloads that merged with a folder and left files in it.
    std::vector<TransferEntry> keptBy_;
    QTimer* rereadTimer_ = nullptr;
    // What the last reconnection did: nothing yet, replaced the connection,
    // or found the server unreachable.
    enum class Relink { None, Replaced, Failed } relink_ = Relink::None;
};
