#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "core/conn.h"
#include "platform/commands.h"
#include "services/model.h"

class CMainFrame;

// The status text of a cancelled download.
inline const QString kDownloadCancelled =
    QStringLiteral("Download cancelled; the file under way was not kept, files finished before stay.");
class CLeftView;
class CScanterView;
class QMimeData;
class QWidget;

// Everything that lives as long as the login: the connection, the user's
// identity and default resource, the listing shown in the list, the copy
// buffer and the preferences. The views and dialogs reach the server only
// through the document.
class CScanterDoc : public QObject, public CommandHandler {
    Q_OBJECT
public:
    explicit CScanterDoc(QObject* parent = nullptr);
    ~CScanterDoc() override;

    void setFrame(CMainFrame* frame) { frame_ = frame; }
    CMainFrame* frame() const { return frame_; }
    CLeftView* leftView() const;
    CScanterView* listView() const;

    // --- start-up and document state ---
    bool Login();
    // Error box: prefix, ": ", the status's error name, a blank, its sub-name.
    void ReportError(const QString& prefix, int status, QWidget* window = nullptr);
    static QString ErrorText(const QString& prefix, int status);
    // A failed transfer: a cancel the user asked for is told in the status
    // bar with cancelled; anything else is an error box as ReportError.
    void ReportTransferFailure(const QString& prefix, int status, const QString& cancelled, QWidget* window = nullptr);
    void RefreshList();
    void AddChildCollection(const nimboWinCollection& collection);
    void AddChildDataobj(const nimboWinDataobj& dataobj);
    void OpenAccessDialog(const std::string& path, int objType);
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

    // --- document commands ---
    bool updateCommand(int id, bool& enabled) override;
    bool runCommand(int id) override;

    int UploadFolder(const std::string& targetColl, nimboWinCollection& out);
    int UploadFiles(const std::string& targetColl, std::vector<nimboWinDataobj>& out);
    bool UploadDroppedItems(const QMimeData* data, const std::string& targetColl);
    void PasteCopy(const std::string& targetColl);
    void PasteMove(const std::string& targetColl);
    int CheckPasteTarget(const std::string& targetColl) const;
    void DownloadAndOpen(const std::string& collPath, const std::string& dataName);
    void ChooseLocalFolder(std::string& folder);
    static bool IsTrashPath(const std::string& path);

    void RemoveCachedCollection(const std::string& collPath);
    void RemoveCachedDataobj(const std::string& name, const std::string& parentColl, int replNum);
    void RenameCachedCollection(const std::string& oldPath, const std::string& newName);
    void RenameCachedDataobjs(const std::string& oldName, const std::string& newName);
    bool IsLastReplica(const std::string& name) const;
    void RefreshTree();
    void OpenSubCollection(const std::string& collPath);

    // --- members ---
    std::string tempFolder;
    int listShowsCollection = 0;
    ClientConn* conn = nullptr;
    std::string loginPassword;
    std::string homePath;
    std::string defaultResource;
    int historyIndex = -1;
    // Full path of the collection of the tree node selected last; empty
    // when none (a path, so that deleting the node cannot leave it dangling).
    std::string currentCollection;
    std::vector<nimboWinCollection> childCollections;
    std::vector<nimboWinDataobj> childDataobjs;
    std::vector<std::string> resourceNames;
    unsigned char overwriteOnUpload = 0;
    unsigned char overwriteOnPaste = 0;
    unsigned char deletePermanently = 0;
    std::vector<nimboWinCollection> copiedCollections;
    std::vector<nimboWinDataobj> copiedDataobjs;

Q_SIGNALS:
    // The copy buffer was replaced (command enabling depends on it).
    void copyBufferChanged();

private:
    // Replaces a lost connection by a new one, once per lost call.
    bool Reconnect();
    QString LostConnectionNote() const;

    CMainFrame* frame_ = nullptr;
    bool reconnecting_ = false;
    // What the last reconnection did: nothing yet, replaced the connection,
    // or found the server unreachable.
    enum class Relink { None, Replaced, Failed } relink_ = Relink::None;
};
