#include "application/scanter_app.h"

#include <QApplication>

#include "platform/icons.h"
#include "document/scanter_doc.h"
#include "dialogs/about_dlg.h"
#include "frame/main_frame.h"
#include "platform/prompts.h"
#include "views/left_view.h"
#include "views/scanter_view.h"

// Outside any namespace, as the resource initialiser requires.
static void initResources() { Q_INIT_RESOURCE(nimbo); }

namespace {
CScanterApp* g_app = nullptr;
}

CScanterApp& theApp() { return *g_app; }

CScanterApp::CScanterApp() {
    g_app = this;
    initResources();
}

// The reverse of CreateWindows, after the router stops calling handlers:
// while the frame goes, the focus moves through widgets being destroyed.
CScanterApp::~CScanterApp() {
    if (router_) router_->detach();
    delete frame_;
    frame_ = nullptr;
    if (doc_) doc_->setFrame(nullptr);
    delete doc_;
    doc_ = nullptr;
    delete router_;
    if (g_app == this) g_app = nullptr;
}

void CScanterApp::loadIcons() {
    dataobjIcon = themedIcon("text-x-generic", "dataobj");
    collectionIcon = themedIcon("folder", "collection");
    homeIcon = themedIcon("user-home", "home");
    selectedIcon = themedIcon("folder-open", "selected");
}

void CScanterApp::CreateWindows() {
    loadIcons();
    QApplication::setWindowIcon(bundledIcon("nimbo-explorer"));
    router_ = new CommandRouter;
    router_->setApplication(this);
    doc_ = new CScanterDoc;
    router_->setDocument(doc_);
    frame_ = new CMainFrame(doc_, router_);
    doc_->setFrame(frame_);
}

void CScanterApp::FinishStart() {
    frame_->GetRightPane()->OnInitialUpdate();
    frame_->show();
    frame_->GetLeftPane()->setFocus(Qt::OtherFocusReason);
    router_->updateAll();
}

bool CScanterApp::InitInstance() {
    CreateWindows();
    if (!frame_->OnLogin()) return false;
    FinishStart();
    return true;
}

bool CScanterApp::updateCommand(int id, bool& enabled) {
    if (id != cmd::About) return false;
    enabled = true;
    return true;
}

bool CScanterApp::runCommand(int id) {
    if (id != cmd::About) return false;
    CAboutDlg about(frame_);
    prompts().runDialog(about);
    return true;
}
