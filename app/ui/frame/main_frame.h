#pragma once

#include <QMainWindow>
#include <QPointer>

#include <string>
#include <vector>

#include <memory>

#include "platform/commands.h"
#include "platform/icons.h"
#include "platform/queued_status_display.h"
#include "platform/window_status.h"

class AddressBar;
class CLeftView;
class ListCommands;
class TrashCommands;
class TreeCommands;
class CScanterView;
class CScanterDoc;
class CTransfersPane;
class CMetadataDlg;
class CMetaSearchDlg;
class QComboBox;
class QLabel;
class QProgressBar;
class QSplitter;
class QToolBar;
class QPushButton;

// The one top-level window: menus, toolbar, resource bar, status bar and the
// splitter with the collection tree and the object list, each with its
// commands. It is also the status display everything below reports to, and
// it opens the dialogs the document asks for.
class CMainFrame : public QMainWindow, public WindowStatus, public CommandHandler {
    Q_OBJECT
public:
    CMainFrame(CScanterDoc* doc, CommandRouter* router, const ViewIcons& icons);
    ~CMainFrame() override;

    CLeftView* GetLeftPane() const { return leftView_; }
    CScanterView* GetRightPane() const { return listView_; }
    AddressBar* addressBar() const { return addressBar_; }
    CommandRouter* router() const { return router_; }
    CScanterDoc* document() const { return doc_; }

    // The login command of the start-up: false when the user did not log in
    // (the frame is closed then).
    bool OnLogin();
    // After the login: the home path, the initial tree, the resources, the
    // home collection shown.
    void OnInitialUpdate();

    // Status display.
    void ShowStatus(const std::string& text) override;
    void ShowStatus(const QString& text) override;
    void ClearStatus() override;
    void ShowCounts(const QString& text) override;
    void StartProgress() override;
    void StopProgress() override;
    void StepProgress() override;
    void CompleteProgress() override;
    void SetProgressFraction(double fraction) override;
    // The Cancel button beside the progress bar, shown while a transfer runs.
    void TransferRunning(bool running) override;
    QPushButton* cancelButton() const { return cancelButton_; }
    int progressPosition() const;
    bool progressVisible() const;
    QString statusText() const override;
    QString countsText() const;

    void FillResourceBox(const std::vector<std::string>& names, const std::string& defaultResource);
    std::string GetDefaultResource() const;
    QComboBox* resourceBox() const { return resourceBox_; }
    QPushButton* resourceInfoButton() const { return resourceInfoButton_; }
    QToolBar* toolBar() const { return toolbar_; }
    QToolBar* resourceBar() const { return resourceBar_; }
    QSplitter* splitter() const { return splitter_; }
    CTransfersPane* transfersPane() const { return transfersPane_; }

    // The description page of the resource in the box (the "..." button).
    void ShowResourceInfo();

    void OpenMetadataDialog(const std::string& path, int objType);
    void OpenSearchDialog(const std::string& path);
    CMetaSearchDlg* searchDialog() const { return searchDlg_; }
    const std::vector<std::string>& metadataDialogPaths() const { return metaDlgPaths_; }
    const std::vector<CMetadataDlg*>& metadataDialogs() const { return metaDlgs_; }
    const std::vector<int>& metadataDialogKeys() const { return metaDlgKeys_; }

    bool updateCommand(int id, bool& enabled) override;
    bool runCommand(int id) override;

Q_SIGNALS:
    // The four named window messages.
    void MetadataDlgClose(int key);
    void statusLine(const QString& text);
    void refresh(int hint);
    void refillresourcelist();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createMenus();
    void createToolBar();
    void createResourceBar();
    void createStatusBar();
    void createPanes();
    void createPaneShortcuts();
    void connectNamedMessages();
    void focusOtherPane();
    void openPaneContextMenu();
    void showCollectionInTitle(const std::string& path);
    void onStatusTipChanged(const QString& tip);
    void onMetadataDlgClose(int key);
    void toggleBar(QWidget* bar, int id);
    bool confirmedClose();
    void rememberDefaultResource();
    void saveLayout() const;
    void restoreLayout();
    void closeMetadataDialogs();
    void createTransfersPane();
    void showTransfersPane();
    void onBatchFinished(int batch, int done, int failed, int cancelled);
    // False when transfers run and the user wants them to go on; else they
    // are cancelled and stopped.
    bool transfersStopped();

    CScanterDoc* doc_;
    CommandRouter* router_;
    QueuedStatusDisplay queuedDisplay_;
    const ViewIcons& icons_;
    CLeftView* leftView_ = nullptr;
    CScanterView* listView_ = nullptr;
    AddressBar* addressBar_ = nullptr;
    std::unique_ptr<TreeCommands> treeCommands_;
    std::unique_ptr<ListCommands> listCommands_;
    std::unique_ptr<TrashCommands> trashCommands_;
    QSplitter* splitter_ = nullptr;
    CTransfersPane* transfersPane_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QToolBar* resourceBar_ = nullptr;
    QComboBox* resourceBox_ = nullptr;
    QPushButton* resourceInfoButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* countsText_ = nullptr;
    bool closed_ = false;
    bool transferRunning_ = false;
    bool transfersPaneSized_ = false;

    int nextMetaDlgKey_ = 1;
    std::vector<std::string> metaDlgPaths_;
    std::vector<int> metaDlgKeys_;
    std::vector<CMetadataDlg*> metaDlgs_;
    CMetaSearchDlg* searchDlg_ = nullptr;
};
